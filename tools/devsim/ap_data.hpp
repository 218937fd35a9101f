// What a simulated access point reports about itself and the AP faults it is set to
// show, read from the "ap" object of a fleet-file device. The command outputs of
// ap_commands.hpp are built from it. Files the poller deletes or creates, the fsck
// runs still to fail and whether an image download has healed the image are runtime
// state: several sessions of one AP may run at once, so that state sits behind a
// lock and is reached through the methods below.
//
// JSON keys of the "ap" object. Every key is optional; an unknown key is an error.
// Whether a model runs Vorsk or Tillo software, and its image family, come from the
// lab's model table (lab_ap_models.hpp): OVN-V3800 on a Tillo-QCA device runs Vorsk
// software, the other Tillo kinds' models Tillo software.
//
//   model              string   part number. Default by kind: VorskAp OVN-V2410E-A,
//                               TilloAp OVN-T4100I-E, TilloQcaAp OVN-T4150I-E,
//                               TilloBcmAp OVN-T6250E-B. Must start with "OVN-" and
//                               be a model of the device's kind in the lab's table.
//   serial             string   default "FVK" (Vorsk) or "FTL" (Tillo) and 8 hex
//                               digits derived from the device name
//   family             string   family word of the Vorsk banner; default from the
//                               model: letter, first two digits, "00" (OVN-V2410I-E:
//                               "V2400"). A value that is not one run of letters,
//                               digits and "_" leaves the poller without a family.
//   vorsk_version      string   banner version, default "16.4.8.22"
//   capwap_version     string   version of the AP image lines, default "16.4.8.22"
//                               (Vorsk software) or "9.2.110.4" (Tillo software)
//   version_lines      [string] which image lines "show version" holds, in order:
//                               "lwapp" ("LWAPP image version X"; Tillo software
//                               "LWAPP image version : X") and "running"
//                               ("AP Running Image : X"). Default ["lwapp"] (Vorsk
//                               software), ["running"] (Tillo software)
//   uptime             string   text after "uptime is", default
//                               "2 weeks, 3 days, 4 hours, 30 minutes"
//   missing_model_line bool     fault: no "Product/Model Number" line; default false
//   certificates       [object] device certificates of "show crypto pki cert", in
//                               order; [] gives none. Default: one MIC certificate.
//                               Each object:
//       type           string   "MIC", "LSC" or "SSC"; default "MIC"
//       header         string   default "Router Self-Signed Certificate" for SSC,
//                               else "Certificate"
//       subject        string   the "Name:" value, default "<model>-<serial>"
//       start_date     string   as the AP prints it, default "08:12:45 UTC Mar 03 2021"
//       end_date       string   as the AP prints it ("%H:%M:%S %Z %b %d %Y" reads
//                               it; any other text is a fault), default
//                               "08:12:45 UTC Mar 03 2031"
//       trustpoints    [string] default ["Orvane_<type>_TP"]
//   flash_files        [object] files in the root of flash:, in listing order.
//                               Default ap_config.txt, nv_params.dat, boot.log.
//                               Event files are named with "event.r", radio cores
//                               with "rcore", sensor crashes with "sensord_crash".
//       name           string   required; no white space, no "/"
//       size           integer  bytes, default 1024 (the length of content, when given)
//       content        string   the file's bytes, which an upload sends; must be size
//                               bytes long when both are given. Default: the name and
//                               ":" repeated and cut to size ("a.log:a.log:a.l"), see
//                               ap_file_content
//       upload_fault   string   "none", "error" or "timeout"; default: upload_fault
//   ram_files          [object] files in ram: ({name, size, content}). Names holding "sbc"
//                               are DFS traces. Default (Vorsk software) apcfg.dat,
//                               boot.env, radio0.cal, radio1.cal, dfs_nol.dat,
//                               deLog.1; (Tillo software) tlcfg.db, radio0.cal,
//                               radio1.cal, wtpd.state
//   core_files         [object] "show flash cores" files ({name, size, content,
//                               upload_fault}); default []
//   core_listing_ansi  bool     colour the names in "show flash cores"; default false
//   upload_fault       string   answer of file uploads: "none" (the file is really sent,
//                               see below), "error" (refused without sending: the
//                               answer holds "Error") or "timeout" (not sent; the answer
//                               holds "timeout" and no "Error"); default "none"
//   transfer_limit_ms  integer  how long one upload may take, connecting included,
//                               1 to 600000; default 5000
//   image_dir          string   active image directory in flash:, default
//                               "<image family>-img-mx.<capwap_version>"
//   boot_image         string   image file named by the boot path, default image_dir
//   boot_path_missing  bool     fault: "show boot" names no image; default false
//   image_files        [object] files of image_dir, in listing order. Default: the
//                               boot image, its companion ("mx" -> "xx"),
//                               radio_fw_r0.bin, radio_fw_r1.bin, pwr_table.img,
//                               image.info. "verify /md5" prints the real MD5 of a
//                               file's bytes (ap_image_files.hpp). Each object:
//       name           string   required
//       size           integer  default 1048576 (the length of content, when given)
//       content        string   the file's bytes; must be size bytes long when both
//                               are given. Default: "<image_dir>/<name>:" repeated and
//                               cut to size, so alike APs hold alike files
//       md5_fault      string   "none"; "corrupt" (one byte in the middle of the
//                               file differs, so its digest disagrees with the same
//                               file on every healthy AP; the file needs a byte);
//                               "empty" (the file has 0 bytes: listed with size 0,
//                               the digest of empty input); "error" (refused:
//                               "%Error computing MD5 hash <path> (<md5_error>)");
//                               "silent" (no result line); "mismatch" (prints
//                               reported_md5 whatever the bytes). Default "none", or
//                               "mismatch" when reported_md5 is given
//       reported_md5   string   digest shown on a mismatch; default derived from the
//                               name
//       md5_error      string   reason of "error", default "Input/output error"
//   md5_faults         object   file name -> md5_fault word, for files of image_files
//                               (the default ones too): {"pwr_table.img": "empty"}.
//                               Overrides md5_fault; a name not in the image is an error
//   image_download_heals bool   "test capwap image capwap" (the poller's recovery)
//                               rewrites the image: every image file's md5 fault ends
//                               and the fsck runs stop failing (busy aborts stay);
//                               false: the AP answers the same and nothing changes.
//                               Default true
//   file_systems       [object] "show file systems" rows. Default flash: 67108864
//                               / 23068672, ram: 8388608 / 6291456, nvram: 524288
//                               / 262144. Each object:
//       name           string   required, ends with ":" ("flash:", "ram:", ...)
//       size, free     integer or "-"; default 0
//       type           string   default the name without ":"
//       flags          string   default "rw"
//       current        bool     marked with "*"; default true for "flash:"
//   flash_free         integer or "-": free bytes of the "flash:" row (after
//                               file_systems)
//   fsck_busy_runs     integer  the first N "fsck flash:" runs abort as busy; 0 to
//                               1000, default 0
//   fsck_fail_runs     integer  the next N runs report errors, later runs pass; 0 to
//                               1000, default 0
//   fsck_always_fail   bool     every run after the busy ones reports errors (until
//                               an image download heals it); replaces
//                               fsck_fail_runs, which may not be given with it;
//                               default false
//   fsck_runs          [string] the outcomes of the first runs in order, each "clean",
//                               "failed" or "busy" (a busy abort after failures, for
//                               instance); later runs fail with fsck_always_fail, else
//                               pass. Not with fsck_busy_runs or fsck_fail_runs;
//                               at most 1000 entries
//   fsck_delay_ms      integer  pause before each "fsck flash:" reply that is not a
//                               busy abort (a slow check), 0 to 600000; default 0
//   dfs_upload_offer   bool     Tillo "test spectrum collect all" offers its
//                               "copy cores" upload line when traces exist; default true
//   dfs_upload_fault   string   answer of DFS trace uploads (Tillo "copy cores" of
//                               the trace archive, "archive tar"); default "none"
//
// Uploads (copy to tftp:// or ftp://, "| redirect" to them, "copy cores", "archive
// tar") really send the file to the server the command names, which must be a
// loopback address; a failure answers with "Error" and the reason in parentheses. A
// file leaves its store only when it is deleted, never by an upload.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devsim/device.hpp"

namespace devsim {

enum class UploadFault { None, Error, Timeout };
enum class Md5Fault { None, Corrupt, Empty, Error, Silent, Mismatch };
enum class FsckRun { Clean, Failed, Busy };

struct ApFile {
  std::string name;
  long long size = 0;
  UploadFault upload_fault = UploadFault::None;
  std::optional<std::string> content;  // absent: made up from the name (ap_file_content)
};

// The bytes of `file`: its content, or its name and ":" repeated and cut to its size,
// so that a test knows what an upload must deliver.
std::string ap_file_content(const ApFile& file);

struct ApImageFile {
  std::string name;
  long long size = 0;
  std::optional<std::string> content;  // absent: made up from the directory and name
  Md5Fault md5_fault = Md5Fault::None;  // as read; ApData::md5_fault tells whether it still holds
  std::string reported_md5;  // shown on a mismatch
  std::string md5_error;     // reason shown on an error
};

struct ApCertificate {
  std::string type;  // "MIC", "LSC" or "SSC"
  std::string header;
  std::string subject;
  std::string start_date, end_date;
  std::vector<std::string> trustpoints;
};

struct ApFileSystem {
  std::string name;  // with its colon: "flash:"
  std::string size, free;  // decimal digits or "-"
  std::string type, flags;
  bool current = false;
};

// The file stores whose contents change while the lab runs.
enum class ApStore { Flash, Ram, Cores };

// The MD5 digest of empty input, as 32 lower-case hex digits.
inline constexpr std::string_view md5_of_nothing = "d41d8cd98f00b204e9800998ecf8427e";

// A stable 32-hex-digit value derived from `key` (certificate serials, the digest a
// "mismatch" fault prints): alike APs agree on it.
std::string pseudo_md5(std::string_view key);

// The family word of the Vorsk banner for a model: "OVN-V2410I-E" -> "V2400".
std::string default_ap_family(const std::string& model);

// Copies and moves as a fresh, unlocked mutex, so that ApData can be returned by
// value while it is being set up (nothing else uses it then).
struct FreshMutex {
  std::mutex m;
  FreshMutex() = default;
  FreshMutex(const FreshMutex&) {}
  FreshMutex& operator=(const FreshMutex&) { return *this; }
};

struct ApData {
  // --- what the AP reports; fixed once read ---
  std::string model, serial, family, vorsk_version, capwap_version;
  bool tillo_software = false;  // the model runs Tillo software (lab model table)
  std::vector<std::string> version_lines;  // "lwapp" / "running"
  std::string uptime;
  bool missing_model_line = false;
  std::vector<ApCertificate> certificates;
  bool core_listing_ansi = false;
  UploadFault upload_fault = UploadFault::None;
  std::chrono::milliseconds transfer_limit{5000};  // one upload, connecting included
  std::string image_dir, boot_image;
  bool boot_path_missing = false;
  std::vector<ApImageFile> image_files;
  bool image_download_heals = true;
  std::vector<ApFileSystem> file_systems;
  std::chrono::milliseconds fsck_delay{0};  // before each fsck reply but a busy abort
  bool dfs_upload_offer = true;
  UploadFault dfs_upload_fault = UploadFault::None;

  // --- runtime state, shared by the AP's sessions; every method locks ---
  std::vector<ApFile> files(ApStore store) const;
  std::optional<ApFile> find_file(ApStore store, std::string_view name) const;
  bool remove_file(ApStore store, std::string_view name);  // false: no such file
  void put_file(ApStore store, ApFile file);                // replaces one of that name
  // Takes the next fsck run: the busy aborts first, then the failures, then clean.
  FsckRun take_fsck_run();
  int fsck_runs_to_fail() const;  // busy and counted failing runs still to come (fsck_runs too)
  // The MD5 fault `file` shows now: none once an image download has healed the AP.
  Md5Fault md5_fault(const ApImageFile& file) const;
  // "test capwap image capwap": counts the download and, with image_download_heals,
  // ends the image files' faults and the failing fsck runs.
  void image_download();
  int image_downloads() const;

  // The state as read from the fleet file (used by parse_ap_data and tests).
  void set_files(ApStore store, std::vector<ApFile> files);
  void set_fsck_faults(int busy_runs, int fail_runs, bool always_fail = false);
  void set_fsck_script(std::vector<FsckRun> runs);

 private:
  std::vector<ApFile>& store(ApStore s);
  const std::vector<ApFile>& store(ApStore s) const;

  mutable FreshMutex lock_;
  std::vector<ApFile> flash_files_, ram_files_, core_files_;
  int fsck_busy_left_ = 0, fsck_fail_left_ = 0;
  bool fsck_always_fail_ = false;
  std::vector<FsckRun> fsck_script_;  // the next runs, last one first
  bool image_healed_ = false;
  int image_downloads_ = 0;
};

// Reads the "ap" object `j` of device `name` (of an AP kind) at `json_path` (such as
// "devices[4].ap"). A null `j` gives the defaults of the kind. Throws LabError whose
// message starts with the path of the bad value:
// "devices[4].ap.flash_files[2].size: expected a number".
ApData parse_ap_data(const nlohmann::json& j, const std::string& json_path, DeviceKind kind,
                     const std::string& name);

}  // namespace devsim
