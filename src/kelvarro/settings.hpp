// The run's settings: the settings map read from the settings file, the typed run
// settings derived from it, the export settings and the APs the file lists itself.
// One plain value (`Settings`), made by the settings loader; fixed before any worker
// starts and read without locks afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvarro/site_keys.hpp"
#include "marrik/ap.hpp"
#include "marrik/controller.hpp"
#include "base/ordered_map.hpp"
#include "base/text.hpp"

namespace kelvarro {

using base::Text;

// A General key holds its raw text; the few typed keys hold on/off or a number.
using SettingValue = std::variant<std::string, bool, long>;

struct ConfigData {
  // Every key of the General sections, by lower-case name.
  base::OrderedMap<std::string, SettingValue> values;
  // Where each key of `values` was written, so that errors found while the settings
  // are derived can point users at the line.
  struct Origin {
    std::string section;
    int line = 0;
  };
  base::OrderedMap<std::string, Origin> origins;
  std::string source;  // the settings file's name
  // Controller name to its record; an empty pointer is a controller without a usable
  // generation, which the controller workers pass over.
  base::OrderedMap<std::string, std::shared_ptr<marrik::Controller>> wlcs;
  // Controller name to the section that gave it ("north" to "WLC-north").
  base::OrderedMap<std::string, std::string> wlc_sections;
  // Controller name to its site (its section's "site", else [General]'s, else "default").
  base::OrderedMap<std::string, std::string> wlc_sites;
  // Location filter of the CSV import.
  bool loc_filter = false;
  std::vector<std::string> loc_list;

  // The raw text of a key, or nothing when absent or typed.
  Text text(const std::string& key) const;
  // "<file>, line <n>: section [<section>], key '<key>': " for a key of the file;
  // without line and section for a key it does not hold.
  std::string where(const std::string& key) const;
};

// The most workers of each kind (threads) a run may ask for.
inline constexpr long kMaxConcurrentConn = 10000;

// Typed run settings, named after their keys (the log folder key "logs" is logdir).
struct RunSettings {
  // Output, logging and time.
  bool utctime = false;
  bool file_timestamp = false;
  std::string poller_root = "./data/";
  std::string logdir = "./logs/";
  std::string log_to_file_mode = "date";
  Text syslog_server;

  // Features and workload.
  bool poller_enable = true;
  bool event_enable = false;
  bool dfstrace_enable = false;
  bool collect_ap_crash = false;
  bool collect_supp_bundle = false;
  bool wlc_config_backup = false;
  bool ap_fs_check = false;
  bool ap_fs_recover = false;
  bool ap_cert_check = false;
  std::optional<long> wlc_type;
  Text ap_name_filter;
  long concurrent_conn = 30;  // 1 to kMaxConcurrentConn
  long ap_timeout = 10;
  // Seconds a device's session may take in all before it is closed and the device
  // counted as failed; 0 means no deadline.
  long device_deadline = 1800;
  // Seconds a run waits at start-up for another run of the same working folder to
  // end; 0 stops at once.
  long wait_lock = 0;
  // MiB one command's reply may hold; past it the command fails with what arrived up
  // to the limit. 0 means no limit.
  long max_output_mb = 64;

  // File transfer.
  std::string transfer_mode = "tftp";
  std::string tftp_addr = "self";
  std::string tftp_addr_v6 = "self";
  std::string tftp_path = "/";
  std::string ftp_addr = "self";
  std::string ftp_path = "/";
  std::string ftp_user = "anonymous@kelvarro";
  Text ftp_pasw;

  // Files (paths; the run environment loads them).
  std::string cmdlist_wlc, cmdlist_nexar, cmdlist_vorsk, cmdlist_tillo, cmdlist_tillo_qca,
      cmdlist_tillo_bcm;
  std::string dfs_tracecmds_vorsk_file, dfs_tracecmds_tillo_file;
  std::string ram_filemap;
  bool ram_cleanup = true;

  // Operator features.
  // The host keys of SSH devices: "accept-new" (record a first key, refuse a changed
  // one), "strict" (refuse any host not in the known-hosts file) or "off" (accept any
  // key, with one warning per run).
  std::string ssh_host_key_policy = "accept-new";
  std::string ssh_known_hosts = "known_hosts";
  // The machine-readable report of the run, written when it ends; none when absent.
  Text report_file;

  bool operator==(const RunSettings&) const = default;
};

// Export of poll documents to the message queue.
struct ExportSettings {
  bool textfile_out = true;
  bool dx_enable = false;
  std::string dx_srv_addr = "localhost";
  std::string dx_srv_port = "5672";
  std::string dx_srv_user = "guest";
  Text dx_srv_pasw;
  std::string dx_queue = "kelvarro";
  // How long a document may wait for the broker's confirm, from when the export took
  // it (reconnections and a blocked connection included), before the export gives up
  // and the documents not yet confirmed count as failed.
  std::chrono::seconds dx_retry_limit{300};
  // The queue declared durable and messages sent persistent, so confirmed documents
  // outlive a broker restart. Off: what consumers of an existing transient queue expect.
  bool dx_durable = false;
  // TLS to the broker, through the client library's own TLS socket. When on, the
  // broker's certificate chain must lead to the CA of dx_tls_ca and name dx_srv_addr;
  // neither check can be switched off. The client certificate and its key (PEM files,
  // both or neither) are presented when the broker asks for one.
  bool dx_tls = false;
  std::string dx_tls_ca;
  std::string dx_tls_cert;
  std::string dx_tls_key;
};

// Device work handed to worker processes through the broker, by site: the devices of
// a site are worked on by the workers that serve it.
struct DistributionSettings {
  // This run publishes its device work as jobs instead of working on the devices itself.
  bool dist_enable = false;
  // How long such a run waits for the results of its jobs; 0: no limit.
  std::chrono::seconds dist_deadline{3600};
  // A worker: the sites whose jobs it takes.
  std::vector<std::string> sites{"default"};
  // The site of the APs the settings file lists itself ([General] site); controllers
  // have their own (ConfigData::wlc_sites).
  std::string site = "default";
  // The file of the sites' signing keys, and the keys read from it: a run that hands
  // its work out holds those of the sites it sends work to, a worker those of the
  // sites it serves.
  std::string key_file;
  SiteKeys site_keys;
};

// Whether a site name can name a site: letters, digits, ".", "_" and "-", at most 64.
bool valid_site_name(const std::string& name);

// The APs the settings file lists itself (its AP-List section and the CSV inventory
// exports its AP-CSV section names), in the order they were read.
struct ImportedAps {
  std::vector<std::shared_ptr<marrik::Ap>> aps;
  // Where each AP of `aps` was listed: "[AP-List] line <n>" or "<csv file> line <n>".
  std::vector<std::string> origins;
  // How many of `aps`, from the first, come from the AP-List section; their names are
  // its keys, which the settings reader keeps in lower case.
  std::size_t listed = 0;
  long rows = 0;  // list entries and CSV rows seen, faulty and filtered ones included
  std::vector<std::string> failures;  // what was wrong with each faulty CSV row
};

// Everything a settings file gives a run.
struct Settings : RunSettings, ExportSettings, DistributionSettings {
  ConfigData config_data;
  ImportedAps imported_aps;
  // Mistakes in the file that do not stop the run (see setting_warnings.hpp).
  std::vector<std::string> warnings;
};

// Derives the typed run settings from the settings map; packaged file paths fill in
// for file keys that are not set. Throws StartupError for values it cannot read and
// for values that could never work (a command list that is a folder, a negative
// deadline).
RunSettings derive_run_settings(const ConfigData& config);

// An access mode (`mode`, `ap_mode`) in the lower case the sessions compare against:
// "telnet" or "ssh" written in any case. Nothing for any other text.
std::optional<std::string> read_access_mode(std::string_view text);

}  // namespace kelvarro
