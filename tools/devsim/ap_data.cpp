// Reading a simulated AP from the fleet file, its defaults, and its runtime state.
#include "tools/devsim/ap_data.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>

#include "base/text.hpp"
#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/json_object.hpp"
#include "tools/devsim/lab_ap_models.hpp"
#include "tools/devsim/lab_error.hpp"

namespace devsim {
namespace {

using nlohmann::json;

// Being [[noreturn]] lets a function that returns a value end in a call of it, as upload_fault_of
// does after its last known word.
[[noreturn]] void fail(const std::string& path, const std::string& what) { json_fail(path, what); }

// AP data members may be null: a null object reads as empty, a null member as absent.
class Members : public JsonObject {
 public:
  Members(const json& j, std::string path) : JsonObject(j, std::move(path), nullptr, {}, Nulls::Absent) {}
};

// A member that is absent or null gives `fallback`, which is how a file takes over the fault of
// the whole AP; an unknown word is an error at the member's own path.
UploadFault upload_fault_of(Members& m, const char* key, UploadFault fallback) {
  auto t = m.text(key);
  if (!t) return fallback;
  if (*t == "none") return UploadFault::None;
  if (*t == "error") return UploadFault::Error;
  if (*t == "timeout") return UploadFault::Timeout;
  fail(m.path(key), "expected \"none\", \"error\" or \"timeout\"");
}

// An unknown word gives nullopt instead of failing here, because the two callers report different
// paths: md5_fault_of that of a file's member, parse_ap_data that of an entry in "md5_faults".
std::optional<Md5Fault> md5_fault_word(const std::string& t) {
  if (t == "none") return Md5Fault::None;
  if (t == "corrupt") return Md5Fault::Corrupt;
  if (t == "empty") return Md5Fault::Empty;
  if (t == "error") return Md5Fault::Error;
  if (t == "silent") return Md5Fault::Silent;
  if (t == "mismatch") return Md5Fault::Mismatch;
  return std::nullopt;
}

// Both places that refuse a word use this text, so it has to list the same words as
// md5_fault_word.
constexpr const char* md5_fault_words =
    "expected \"none\", \"corrupt\", \"empty\", \"error\", \"silent\" or \"mismatch\"";

Md5Fault md5_fault_of(Members& m, const char* key, Md5Fault fallback) {
  auto t = m.text(key);
  if (!t) return fallback;
  if (auto f = md5_fault_word(*t)) return *f;
  fail(m.path(key), md5_fault_words);
}

using base::contains;

// The low 32 bits as exactly eight upper-case digits, zeros in front: 0x1A2B gives "00001A2B".
// Without the mask a larger value would print up to 16 digits; a caller that wants the high half
// shifts it down first.
std::string hex8(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v & 0xffffffffULL));
  return buf;
}

// Depends on nothing but the bytes and the seed, so default serials and made-up digests are the
// same on every run. Changing a constant here changes all of them.
std::uint64_t fnv1a(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = seed;
  // Taken as unsigned char, since a negative char would be sign-extended and flip the upper bits
  // of `h` as well.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // A final mix, so that keys differing in their last byte differ in every digit.
  h ^= h >> 33;
  // The multiplication carries low bits upwards and the shift after it folds the high half back
  // into the low one, which is the half that hex8(h) prints.
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// An array in the JSON replaces `fallback` as a whole; the two are not merged. Without
// `with_upload` the entries' "upload_fault" is not read and each file gets `upload_default`.
std::vector<ApFile> read_files(Members& parent, const char* key, std::vector<ApFile> fallback,
                               long long default_size, bool with_upload, UploadFault upload_default) {
  const json* arr = parent.array(key);
  if (!arr) return fallback;
  std::vector<ApFile> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    Members f((*arr)[i], parent.path(key) + "[" + std::to_string(i) + "]");
    // Members reads a null as an empty object, so without this test the entry would be refused for
    // its missing name, which hides the real mistake.
    if ((*arr)[i].is_null()) fail(parent.path(key) + "[" + std::to_string(i) + "]", "expected an object");
    ApFile file;
    auto name = f.word("name");
    if (!name) fail(f.path("name"), "required");
    if (contains(*name, "/")) fail(f.path("name"), "must not hold \"/\"");
    // The name is the key of a store: find_file and remove_file stop at the first match, so a
    // second file of the same name would be out of their reach.
    if (!seen.insert(*name).second) fail(f.path("name"), "duplicate file " + *name);
    file.name = *name;
    file.content = f.text("content");
    auto size = f.count("size");
    // A size next to a content is accepted only if it agrees, counted in bytes: "abc" goes with 3
    // and is refused with 4.
    if (file.content && size && *size != static_cast<long long>(file.content->size()))
      fail(f.path("size"), "content is " + std::to_string(file.content->size()) + " bytes long");
    // The content decides the size if there is one; otherwise the "size" member does, then the
    // default of the store.
    file.size = file.content ? static_cast<long long>(file.content->size()) : size.value_or(default_size);
    file.upload_fault = with_upload ? upload_fault_of(f, "upload_fault", upload_default) : upload_default;
    f.finish();
    out.push_back(std::move(file));
  }
  return out;
}

// These files have a size but no content; ap_file_content makes up their bytes when they are
// needed.
std::vector<ApFile> named(std::initializer_list<std::pair<const char*, long long>> files, UploadFault fault) {
  std::vector<ApFile> out;
  for (const auto& [name, size] : files) out.push_back({name, size, fault, std::nullopt});
  return out;
}

}  // namespace

// The banner names the hardware family, not the model.
std::string default_ap_family(const std::string& model) {
  // A model such as "OVN-A12X" gives "A12" and so "A1200". The length is tested first, which keeps
  // the indexes 4 to 6 inside the string.
  if (model.size() >= 7 && model.compare(0, 4, "OVN-") == 0 && std::isalpha((unsigned char)model[4]) &&
      std::isdigit((unsigned char)model[5]) && std::isdigit((unsigned char)model[6]))
    return model.substr(4, 3) + "00";
  return "AP";
}

// Not a real MD5, only its shape: two 64-bit hashes of the key from different seeds, 16 digits
// each, make 32 lower-case hex digits. The same key gives the same digest each time.
std::string pseudo_md5(std::string_view key) {
  std::string out;
  std::uint64_t seeds[] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
  for (std::uint64_t seed : seeds) {
    std::uint64_t h = fnv1a(key, seed);
    // High half first, then the low half, because hex8 prints just 32 bits.
    out += hex8(h >> 32) + hex8(h);
  }
  for (char& c : out) c = static_cast<char>(std::tolower((unsigned char)c));
  return out;
}

// Without a stored content the bytes are the file's name and a colon, repeated and cut at the
// size: "a.b" with size 10 gives "a.b:a.b:a.". Repeated reads of an unchanged file therefore
// agree.
std::string ap_file_content(const ApFile& file) {
  if (file.content) return *file.content;
  // The colon also keeps the unit from being empty, and the loop below needs that to come to an
  // end.
  const std::string unit = file.name + ":";
  std::string out;
  // A negative size counts as 0; cast directly, it would become a huge unsigned number.
  const auto size = static_cast<std::size_t>(std::max(0LL, file.size));
  out.reserve(size);
  while (out.size() < size) out.append(unit, 0, size - out.size());
  return out;
}

// --- runtime state ---

std::vector<ApFile>& ApData::store(ApStore s) {
  // Takes no lock itself: the public methods call it with lock_.m held, and the reference must not
  // be used after they release it. A value other than Flash and Ram selects the core files.
  return s == ApStore::Flash ? flash_files_ : s == ApStore::Ram ? ram_files_ : core_files_;
}
const std::vector<ApFile>& ApData::store(ApStore s) const {
  return s == ApStore::Flash ? flash_files_ : s == ApStore::Ram ? ram_files_ : core_files_;
}

// Returns a copy made under the lock, so a caller can walk the list while another session adds or
// deletes files.
std::vector<ApFile> ApData::files(ApStore s) const {
  std::lock_guard g(lock_.m);
  return store(s);
}

// Also a copy: it stays valid, though perhaps out of date, when the file is replaced or removed
// afterwards.
std::optional<ApFile> ApData::find_file(ApStore s, std::string_view name) const {
  std::lock_guard g(lock_.m);
  for (const ApFile& f : store(s))
    if (f.name == name) return f;
  return std::nullopt;
}

// False means there was no such file, which lets the caller tell a delete that did nothing from a
// real one.
bool ApData::remove_file(ApStore s, std::string_view name) {
  std::lock_guard g(lock_.m);
  auto& files = store(s);
  for (auto it = files.begin(); it != files.end(); ++it)
    if (it->name == name) {
      // erase invalidates the iterator, so the loop must be left at once.
      files.erase(it);
      return true;
    }
  return false;
}

// A file of the same name is replaced in its place, so the order of the list stays; a new one goes
// to the end. This keeps names unique within a store.
void ApData::put_file(ApStore s, ApFile file) {
  std::lock_guard g(lock_.m);
  for (ApFile& f : store(s))
    if (f.name == file.name) {
      f = std::move(file);
      return;
    }
  store(s).push_back(std::move(file));
}

// Uses up one run of the flash check and says how it ends. The script goes first, then the busy
// runs, then the failing ones; after that runs are clean. With 2 busy and 1 failing run the
// results are Busy, Busy, Failed, Clean, Clean and so on.
FsckRun ApData::take_fsck_run() {
  std::lock_guard g(lock_.m);
  if (!fsck_script_.empty()) {
    // The script is stored in reverse by set_fsck_script, so the next run is at the back and is
    // cheap to remove.
    const FsckRun run = fsck_script_.back();
    fsck_script_.pop_back();
    return run;
  }
  if (fsck_busy_left_ > 0) {
    --fsck_busy_left_;
    return FsckRun::Busy;
  }
  // Tested after the busy runs, so an AP that always fails still reports its busy runs first.
  if (fsck_always_fail_) return FsckRun::Failed;
  if (fsck_fail_left_ > 0) {
    --fsck_fail_left_;
    return FsckRun::Failed;
  }
  return FsckRun::Clean;
}

// Ask here instead of reading file.md5_fault: after a healing download the field keeps its old
// value, but the answer is None for all files.
Md5Fault ApData::md5_fault(const ApImageFile& file) const {
  std::lock_guard g(lock_.m);
  return image_healed_ ? Md5Fault::None : file.md5_fault;
}

// Each download is counted, but it repairs the image only if image_download_heals is set. Busy
// runs are left alone; only failures of the flash check go away.
void ApData::image_download() {
  std::lock_guard g(lock_.m);
  ++image_downloads_;
  if (!image_download_heals) return;
  image_healed_ = true;
  fsck_fail_left_ = 0;
  fsck_always_fail_ = false;
  // Failed runs turn clean instead of being removed, so the script keeps its length and its busy
  // runs their positions: failed, busy, failed becomes clean, busy, clean.
  for (FsckRun& run : fsck_script_)
    if (run == FsckRun::Failed) run = FsckRun::Clean;
}

int ApData::image_downloads() const {
  std::lock_guard g(lock_.m);
  return image_downloads_;
}

// Counts the busy runs as well as the failing ones, from the counters and from what is left of the
// script: 2 busy and 1 failing give 3. The fsck_always_fail_ setting does not enter the sum, as it
// has no number of runs.
int ApData::fsck_runs_to_fail() const {
  std::lock_guard g(lock_.m);
  return fsck_busy_left_ + fsck_fail_left_ +
         static_cast<int>(std::count_if(fsck_script_.begin(), fsck_script_.end(),
                                        [](FsckRun r) { return r != FsckRun::Clean; }));
}

void ApData::set_files(ApStore s, std::vector<ApFile> files) {
  std::lock_guard g(lock_.m);
  store(s) = std::move(files);
}

// `runs` comes in the order they happen and is stored backwards for take_fsck_run: busy, failed,
// clean is kept as clean, failed, busy.
void ApData::set_fsck_script(std::vector<FsckRun> runs) {
  std::lock_guard g(lock_.m);
  fsck_script_.assign(runs.rbegin(), runs.rend());
}

void ApData::set_fsck_faults(int busy_runs, int fail_runs, bool always_fail) {
  std::lock_guard g(lock_.m);
  fsck_busy_left_ = busy_runs;
  fsck_fail_left_ = fail_runs;
  fsck_always_fail_ = always_fail;
}

// --- reading ---

ApData parse_ap_data(const json& j, const std::string& json_path, DeviceKind kind, const std::string& name) {
  // Has to come first, because the default model below is chosen by the kind.
  if (!is_ap(kind)) fail(json_path, "device " + name + " is not an access point");
  Members m(j, json_path);
  ApData d;

  d.model = m.word("model").value_or(std::string(default_lab_ap_model(kind).part_number));
  // Tested before the lookup so that a wrong prefix gets its own message, not the one about a
  // model unknown to the lab.
  if (d.model.compare(0, 4, "OVN-") != 0) fail(m.path("model"), "an Orvane part number starts with \"OVN-\"");
  const LabApModel* model = find_lab_ap_model(d.model);
  if (!model) fail(m.path("model"), d.model + " is not a model of the lab (see lab_ap_models.cpp)");
  // A known model is not enough: it must be of the device's kind, since its software decides many
  // of the defaults that follow.
  if (model->kind != kind)
    fail(m.path("model"), d.model + " is a " + std::string(kind_word(model->kind)) + " model, not " +
                              std::string(kind_word(kind)));
  // Set before the serial, the CAPWAP version, the version lines and the RAM files, whose defaults
  // all depend on it.
  d.tillo_software = model->tillo_software;

  // The default serial is a three-letter prefix and eight digits hashed from the device's name, so
  // an AP keeps it from run to run and when other devices are added to the fleet.
  d.serial = m.word("serial").value_or((d.tillo_software ? "FTL" : "FVK") + hex8(fnv1a(name, 7)));
  d.family = m.word("family").value_or(default_ap_family(d.model));
  d.vorsk_version = m.word("vorsk_version").value_or("16.4.8.22");
  // Also the tail of the default image directory below, so changing it renames the directory, and
  // with it the default boot image.
  d.capwap_version = m.word("capwap_version").value_or(d.tillo_software ? "9.2.110.4" : "16.4.8.22");
  d.version_lines = m.words("version_lines").value_or(std::vector<std::string>{d.tillo_software ? "running" : "lwapp"});
  for (std::size_t i = 0; i < d.version_lines.size(); ++i)
    if (d.version_lines[i] != "lwapp" && d.version_lines[i] != "running")
      fail(m.path("version_lines") + "[" + std::to_string(i) + "]", "expected \"lwapp\" or \"running\"");
  d.uptime = m.text("uptime").value_or("2 weeks, 3 days, 4 hours, 30 minutes");
  d.missing_model_line = m.flag("missing_model_line").value_or(false);

  // Certificates.
  if (const json* certs = m.array("certificates")) {
    for (std::size_t i = 0; i < certs->size(); ++i) {
      std::string p = m.path("certificates") + "[" + std::to_string(i) + "]";
      // Needed because a null would read as an empty object and silently become a certificate made
      // of defaults.
      if ((*certs)[i].is_null()) fail(p, "expected an object");
      Members c((*certs)[i], p);
      ApCertificate cert;
      cert.type = c.text("type").value_or("MIC");
      if (cert.type != "MIC" && cert.type != "LSC" && cert.type != "SSC")
        fail(c.path("type"), "expected \"MIC\", \"LSC\" or \"SSC\"");
      cert.header = c.text("header").value_or(cert.type == "SSC" ? "Router Self-Signed Certificate" : "Certificate");
      // Built from the model and the serial, which must therefore be read before the certificates.
      cert.subject = c.text("subject").value_or(d.model + "-" + d.serial);
      cert.start_date = c.text("start_date").value_or("08:12:45 UTC Mar 03 2021");
      cert.end_date = c.text("end_date").value_or("08:12:45 UTC Mar 03 2031");
      // The default follows the type: an LSC gets "Orvane_LSC_TP".
      cert.trustpoints = c.words("trustpoints").value_or(std::vector<std::string>{"Orvane_" + cert.type + "_TP"});
      c.finish();
      d.certificates.push_back(std::move(cert));
    }
  } else {
    // Without the member the AP has one certificate, equal to what an empty object in the array
    // would give; keep the two sets of defaults in step.
    d.certificates.push_back({"MIC", "Certificate", d.model + "-" + d.serial, "08:12:45 UTC Mar 03 2021",
                              "08:12:45 UTC Mar 03 2031", {"Orvane_MIC_TP"}});
  }

  // Files.
  d.upload_fault = upload_fault_of(m, "upload_fault", UploadFault::None);
  // Without the member the limit keeps the initial value it has in ApData.
  if (auto limit = m.count("transfer_limit_ms")) {
    if (*limit < 1 || *limit > 600000) fail(m.path("transfer_limit_ms"), "expected 1 to 600000");
    d.transfer_limit = std::chrono::milliseconds(*limit);
  }
  // The fault of the whole AP is passed twice, for the default files and as the fallback of listed
  // ones, so it has to be read before this. A file's own "upload_fault" overrides it.
  d.set_files(ApStore::Flash,
              read_files(m, "flash_files",
                         named({{"ap_config.txt", 4520}, {"nv_params.dat", 1024}, {"boot.log", 8192}}, d.upload_fault),
                         1024, true, d.upload_fault));
  // RAM files take no upload fault, not even that of the whole AP.
  d.set_files(ApStore::Ram,
              read_files(m, "ram_files",
                         d.tillo_software
                             ? named({{"tlcfg.db", 8192}, {"radio0.cal", 16384}, {"radio1.cal", 16384}, {"wtpd.state", 1024}},
                                     UploadFault::None)
                             : named({{"apcfg.dat", 2048},
                                      {"boot.env", 512},
                                      {"radio0.cal", 16384},
                                      {"radio1.cal", 16384},
                                      {"dfs_nol.dat", 256},
                                      {"deLog.1", 4096}},
                                     UploadFault::None),
                         1024, false, UploadFault::None));
  // An AP has no core files unless the fleet file lists them.
  d.set_files(ApStore::Cores, read_files(m, "core_files", {}, 204800, true, d.upload_fault));
  d.core_listing_ansi = m.flag("core_listing_ansi").value_or(false);

  // Image.
  d.image_dir = m.word("image_dir").value_or(std::string(model->image_family) + "-img-mx." + d.capwap_version);
  if (contains(d.image_dir, "/")) fail(m.path("image_dir"), "a directory name in flash: without \"/\"");
  // By default the boot file is named like the directory that holds it.
  d.boot_image = m.word("boot_image").value_or(d.image_dir);
  d.boot_path_missing = m.flag("boot_path_missing").value_or(false);
  if (const json* files = m.array("image_files")) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < files->size(); ++i) {
      std::string p = m.path("image_files") + "[" + std::to_string(i) + "]";
      if ((*files)[i].is_null()) fail(p, "expected an object");
      Members f((*files)[i], p);
      ApImageFile file;
      auto fname = f.word("name");
      if (!fname) fail(f.path("name"), "required");
      if (contains(*fname, "/")) fail(f.path("name"), "must not hold \"/\"");
      // "md5_faults" below finds an image file by its name and takes the first match, so names
      // must be unique here too.
      if (!seen.insert(*fname).second) fail(f.path("name"), "duplicate file " + *fname);
      file.name = *fname;
      file.content = f.text("content");
      auto size = f.count("size");
      if (file.content && size && *size != static_cast<long long>(file.content->size()))
        fail(f.path("size"), "content is " + std::to_string(file.content->size()) + " bytes long");
      file.size = file.content ? static_cast<long long>(file.content->size()) : size.value_or(1048576);
      auto reported = f.word("reported_md5");
      // Giving a "reported_md5" is enough to get a mismatch; an explicit "md5_fault" still wins
      // over that.
      file.md5_fault = md5_fault_of(f, "md5_fault", reported ? Md5Fault::Mismatch : Md5Fault::None);
      // The key holds the directory and the name, so files get different digests that stay the
      // same from run to run.
      file.reported_md5 = reported.value_or(pseudo_md5("damaged:" + d.image_dir + "/" + file.name));
      file.md5_error = f.text("md5_error").value_or("Input/output error");
      f.finish();
      d.image_files.push_back(std::move(file));
    }
  } else {
    // The second image differs from the boot image in "mx" becoming "xx": "lab-img-mx.1.2" gives
    // "lab-img-xx.1.2".
    std::string companion = base::replace_all(d.boot_image, "mx", "xx");
    std::vector<std::pair<std::string, long long>> defaults{{d.boot_image, 24117248}};
    // A boot image without "mx" in its name has no companion; adding it anyway would list the same
    // file twice.
    if (companion != d.boot_image) defaults.push_back({companion, 20971520});
    defaults.insert(defaults.end(), {{"radio_fw_r0.bin", 2097152},
                                     {"radio_fw_r1.bin", 2097152},
                                     {"pwr_table.img", 65536},
                                     {"image.info", 512}});
    for (const auto& [fname, size] : defaults)
      d.image_files.push_back({fname, size, std::nullopt, Md5Fault::None,
                               pseudo_md5("damaged:" + d.image_dir + "/" + fname), "Input/output error"});
  }
  // A short form that sets faults by file name, so the default image files can be given one
  // without being listed. It is applied after the files are read and overrides their own
  // "md5_fault".
  if (const json* faults = m.get("md5_faults"); faults && !faults->is_null()) {
    if (!faults->is_object()) fail(m.path("md5_faults"), "expected an object");
    for (const auto& [fname, word] : faults->items()) {
      const std::string p = m.path("md5_faults") + "." + fname;
      auto it = std::find_if(d.image_files.begin(), d.image_files.end(),
                             [&](const ApImageFile& f) { return f.name == fname; });
      // A name that matches no file is an error, so a typing mistake cannot leave the AP without
      // the fault it was meant to have.
      if (it == d.image_files.end()) fail(p, "no image file " + fname + " in " + d.image_dir);
      // A value that is not a string is treated like an unknown word and gets the same message.
      auto fault = word.is_string() ? md5_fault_word(word.get<std::string>()) : std::nullopt;
      if (!fault) fail(p, md5_fault_words);
      it->md5_fault = *fault;
    }
  }
  // Runs after both sources of faults, so it covers "md5_faults" too. The default files all have a
  // size above 0, so the index in the message refers to an entry of the fleet file.
  for (std::size_t i = 0; i < d.image_files.size(); ++i)
    if (d.image_files[i].md5_fault == Md5Fault::Corrupt && d.image_files[i].size == 0)
      fail(m.path("image_files") + "[" + std::to_string(i) + "]", "a file of 0 bytes cannot be corrupt");
  d.image_download_heals = m.flag("image_download_heals").value_or(true);

  // File systems.
  if (const json* fss = m.array("file_systems")) {
    for (std::size_t i = 0; i < fss->size(); ++i) {
      std::string p = m.path("file_systems") + "[" + std::to_string(i) + "]";
      if ((*fss)[i].is_null()) fail(p, "expected an object");
      Members f((*fss)[i], p);
      ApFileSystem fs;
      auto fsname = f.word("name");
      if (!fsname) fail(f.path("name"), "required");
      if (fsname->back() != ':') fail(f.path("name"), "a file-system name ends with \":\"");
      fs.name = *fsname;
      fs.size = f.bytes_or_dash("size").value_or("0");
      fs.free = f.bytes_or_dash("free").value_or("0");
      // The default type is the name without its colon, "ram:" giving "ram"; the test above makes
      // sure that the last character is the colon.
      fs.type = f.word("type").value_or(fs.name.substr(0, fs.name.size() - 1));
      fs.flags = f.word("flags").value_or("rw");
      // Unless the row says otherwise, "flash:" is the current file system and the others are not.
      fs.current = f.flag("current").value_or(fs.name == "flash:");
      f.finish();
      d.file_systems.push_back(std::move(fs));
    }
  } else {
    d.file_systems = {{"flash:", "67108864", "23068672", "flash", "rw", true},
                      {"ram:", "8388608", "6291456", "ram", "rw", false},
                      {"nvram:", "524288", "262144", "nvram", "rw", false}};
  }
  // Sets the free space of flash without listing the whole table; it comes after the table is
  // built and so overrides the row's own "free".
  if (auto free = m.bytes_or_dash("flash_free")) {
    bool found = false;
    for (ApFileSystem& fs : d.file_systems)
      if (fs.name == "flash:") fs.free = *free, found = true;
    // A table of the fleet file's own may lack the row, and the value would then be lost without a
    // word.
    if (!found) fail(m.path("flash_free"), "file_systems has no \"flash:\" row");
  }

  // Faults of the flash check and the DFS stage.
  auto busy = m.count("fsck_busy_runs").value_or(0);
  // Stays optional, because the tests below tell an absent member from a 0: next to
  // fsck_always_fail or fsck_runs even a 0 is refused.
  auto failing = m.count("fsck_fail_runs");
  const bool always = m.flag("fsck_always_fail").value_or(false);
  if (busy > 1000) fail(m.path("fsck_busy_runs"), "at most 1000");
  // An empty optional compares less than any number, so an absent member passes. The limits also
  // keep the casts to int below in range.
  if (failing > 1000) fail(m.path("fsck_fail_runs"), "at most 1000");
  if (always && failing) fail(m.path("fsck_fail_runs"), "not with fsck_always_fail, which fails every run");
  d.set_fsck_faults(static_cast<int>(busy), static_cast<int>(failing.value_or(0)), always);
  if (auto runs = m.words("fsck_runs")) {
    // A script and the counters exclude each other, but fsck_always_fail may go with a script:
    // once the script is used up, every further run fails.
    if (busy || failing) fail(m.path("fsck_runs"), "not with fsck_busy_runs or fsck_fail_runs");
    if (runs->size() > 1000) fail(m.path("fsck_runs"), "at most 1000 runs");
    std::vector<FsckRun> script;
    for (std::size_t i = 0; i < runs->size(); ++i) {
      const std::string& w = (*runs)[i];
      if (w == "clean") script.push_back(FsckRun::Clean);
      else if (w == "failed") script.push_back(FsckRun::Failed);
      else if (w == "busy") script.push_back(FsckRun::Busy);
      else fail(m.path("fsck_runs") + "[" + std::to_string(i) + "]", "expected \"clean\", \"failed\" or \"busy\"");
    }
    d.set_fsck_script(std::move(script));
  }
  if (auto delay = m.count("fsck_delay_ms")) {
    if (*delay > 600000) fail(m.path("fsck_delay_ms"), "at most 600000");
    d.fsck_delay = std::chrono::milliseconds(*delay);
  }
  d.dfs_upload_offer = m.flag("dfs_upload_offer").value_or(true);
  d.dfs_upload_fault = upload_fault_of(m, "dfs_upload_fault", UploadFault::None);

  m.finish();
  return d;
}

}  // namespace devsim
