// The commands of the poller's flash check: file systems, fsck, the boot path, MD5
// verification of image files and the image re-download.
//
// The fsck output carries its findings in phrases the poller searches for
// ("sector N, block N", "inconsistent sector list, fileid N, parent_fileid N",
// "%Error fscking flash: (reason)", the counts and "flashfs fsck took N seconds"),
// so a clean run must not hold any of the error phrases.
//
// "verify /md5" prints the real MD5 of the file's bytes (ap_image_files.hpp), and
// "test capwap image capwap" stands for the image re-download that the poller's
// recovery starts: the AP stays up and answers at once, and the download (with
// image_download_heals) rewrites the image, so the image faults and the failing fsck
// runs end for every later command.
#include <array>
#include <thread>

#include "base/text.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/ap_image_files.hpp"
#include "tools/devsim/md5_digest.hpp"

namespace devsim {
namespace {

long long bytes(const std::string& text) { return text == "-" ? 0 : std::stoll(text); }

std::optional<Reply> show_file_systems(const ApCall& c) { return ap_output(ap_file_systems_text(c.data)); }

std::optional<Reply> fsck_flash(const ApCall& c) {
  const FsckRun run = c.data.take_fsck_run();
  if (run == FsckRun::Busy) return ap_output("%Error fscking flash: (flash device busy, try again later)");
  // A slow check: the whole result comes after the pause (bounded when read).
  if (c.data.fsck_delay.count() > 0) std::this_thread::sleep_for(c.data.fsck_delay);

  long long total = 0, avail = 0;
  for (const ApFileSystem& fs : c.data.file_systems)
    if (fs.name == "flash:") total = bytes(fs.size), avail = bytes(fs.free);
  const bool failed = run == FsckRun::Failed;
  std::string out = "Checking flash: - this may take a while\n";
  if (failed) {
    out += "  bad checksum: sector 1183, block 47\n";
    out += "  inconsistent sector list, fileid 212, parent_fileid 3\n";
  }
  out += "  " + std::to_string(c.data.files(ApStore::Flash).size() + c.data.image_files.size()) +
         " files, 1 directories\n";
  out += std::string("  ") + (failed ? "1" : "0") + " orphaned files, 0 orphaned directories\n";
  out += "  Total bytes: " + std::to_string(total) + "\n";
  out += "  Bytes used: " + std::to_string(total - avail) + "\n";
  out += "  Bytes available: " + std::to_string(avail) + "\n";
  out += std::string("  flashfs fsck took ") + (failed ? "31" : "12") + " seconds\n";
  out += failed ? "Flash check complete: 2 problems found" : "Flash check complete: no problems found";
  return ap_output(out);
}

std::optional<Reply> fsck_other(const ApCall& c) {
  return ap_output("%Error fscking " + c.args[1] + " (operation not supported on this file system)");
}

std::optional<Reply> show_boot(const ApCall& c) {
  std::string out = c.data.boot_path_missing
                        ? "BOOT variable is not set\n"
                        : "BOOT path-list:      flash:/" + c.data.image_dir + "/" + c.data.boot_image + "\n";
  out += "Config file:         flash:/ap_config.txt\n";
  out += "Private config:      flash:/nv_params.dat\n";
  out += "Manual boot:         no\n";
  return ap_output(out);
}

std::optional<Reply> verify_md5(const ApCall& c) {
  const std::string path = c.args[1];
  const std::string not_found = "%Error computing MD5 hash " + path + " (No such file or directory)";
  if (!path.starts_with("flash:/")) return ap_output(not_found);
  const std::string rest = path.substr(7);
  const auto slash = rest.find('/');
  std::string digest;
  if (slash == std::string::npos) {
    auto file = c.data.find_file(ApStore::Flash, rest);
    if (!file) return ap_output(not_found);
    digest = md5_hex(ap_file_content(*file));
  } else {
    if (rest.substr(0, slash) != c.data.image_dir) return ap_output(not_found);
    const ApImageFile* file = nullptr;
    for (const ApImageFile& f : c.data.image_files)
      if (f.name == rest.substr(slash + 1)) file = &f;
    if (!file) return ap_output(not_found);
    const Md5Fault fault = c.data.md5_fault(*file);
    switch (fault) {
      case Md5Fault::None:
      case Md5Fault::Corrupt:
      case Md5Fault::Empty: digest = image_file_md5(c.data.image_dir, *file, fault); break;
      case Md5Fault::Mismatch: digest = file->reported_md5; break;
      case Md5Fault::Error: return ap_output("%Error computing MD5 hash " + path + " (" + file->md5_error + ")");
      case Md5Fault::Silent: return ap_output("Computing MD5 of " + path + " ........ aborted");
    }
  }
  return ap_output("Computing MD5 of " + path + " ........ done\nverify /md5 (" + path + ") = " + digest);
}

std::optional<Reply> image_download(const ApCall& c) {
  c.data.image_download();
  return ap_output("Image download from the controller requested for " + c.data.image_dir +
                   "\nImage files in flash:/" + c.data.image_dir + "/ will be rewritten");
}

constexpr std::array<ApCommand, 6> table{{
    {R"(show file systems)", show_file_systems},
    {R"(fsck flash:/?)", fsck_flash},
    {R"(fsck (\S+))", fsck_other},
    {R"(show boot)", show_boot},
    {R"(verify /md5 (\S+))", verify_md5},
    {R"(test capwap image capwap)", image_download},
}};

}  // namespace

std::string ap_file_systems_text(const ApData& data) {
  std::string out = "File systems:\n\n        Total(b)      Free(b)  Kind  Access  Prefix\n";
  for (const ApFileSystem& fs : data.file_systems)
    out += std::string(fs.current ? "*" : " ") + base::pad_left(fs.size, 15) + base::pad_left(fs.free, 13) + "  " +
           fs.type + "  " + fs.flags + "  " + fs.name + "\n";
  return out;
}

std::span<const ApCommand> ap_flash_check_commands() { return table; }

}  // namespace devsim
