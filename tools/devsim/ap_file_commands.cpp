// The AP's files: listings of flash:, its image directory, ram: and the core store,
// and the uploads and deletes the poller drives.
//
// Listing lines of a file have eight words with the name last, while the header and
// total lines have at most seven: the poller tells them apart by that count (and
// deletes every RAM file it does not know, so a stray long line would cost a file).
//
// Dialogues: copying from flash: asks for the server and the file name, deleting
// from flash: for the file name and a confirmation; each question ends in "?",
// which the poller waits for before it answers with a bare return. Deleting from
// ram: asks nothing: the poller sends its two returns without waiting for questions.
// A core file is deleted after a "y".
#include <array>

#include "base/text.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/ap_image_files.hpp"
#include "tools/devsim/ap_upload.hpp"
#include "tools/devsim/transfer_url.hpp"

namespace devsim {
namespace {

constexpr std::string_view file_date = "2025-03-03 10:12:01 UTC";
constexpr std::string_view dir_date = "2025-01-10 08:00:00 UTC";
constexpr std::string_view dfs_archive = "dfs_traces.tgz";

std::string entry(int index, std::string_view kind, std::string_view perms, long long size,
                  std::string_view date, std::string_view name) {
  return base::pad_left(std::to_string(index), 7) + "  " + std::string(kind) + "  " + std::string(perms) + " " +
         base::pad_left(std::to_string(size), 12) + "  " + std::string(date) + "  " + std::string(name) + "\n";
}

const ApFileSystem* file_system(const ApData& d, std::string_view name) {
  for (const ApFileSystem& fs : d.file_systems)
    if (fs.name == name) return &fs;
  return nullptr;
}

std::string totals(const ApData& d, std::string_view fs_name, long long used) {
  const ApFileSystem* fs = file_system(d, fs_name);
  std::string size = fs ? (fs->size == "-" ? "0" : fs->size) : std::to_string(used);
  std::string free = fs ? (fs->free == "-" ? "0" : fs->free) : "0";
  return size + " bytes total, " + free + " free\n";
}

std::string header(std::string_view where) {
  return "Directory " + std::string(where) + "\n    idx  kind  perms        bytes  modified\n";
}

std::optional<Reply> dir_flash(const ApCall& c) {
  std::string out = header("flash:/");
  int i = 0;
  long long used = 0;
  for (const ApFile& f : c.data.files(ApStore::Flash)) {
    out += entry(++i, "file", "rw-", f.size, file_date, f.name);
    used += f.size;
  }
  out += entry(++i, "dir ", "rwx", 0, dir_date, c.data.image_dir);
  return ap_output(out + totals(c.data, "flash:", used));
}

std::optional<Reply> dir_flash_folder(const ApCall& c) {
  std::string folder = c.args[1];
  if (folder != c.data.image_dir) return ap_output("%Error opening flash:/" + folder + " (No such file or directory)");
  std::string out = header("flash:/" + folder + "/");
  int i = 0;
  long long used = 0;
  for (const ApImageFile& f : c.data.image_files) {
    const long long size = image_file_size(f, c.data.md5_fault(f));
    out += entry(++i, "file", "r--", size, dir_date, f.name);
    used += size;
  }
  return ap_output(out + totals(c.data, "flash:", used));
}

std::optional<Reply> dir_ram(const ApCall& c) {
  std::string out = header("ram:/");
  int i = 0;
  long long used = 0;
  for (const ApFile& f : c.data.files(ApStore::Ram)) {
    out += entry(++i, "file", "rw-", f.size, file_date, f.name);
    used += f.size;
  }
  return ap_output(out + totals(c.data, "ram:", used));
}

std::optional<Reply> show_flash_cores(const ApCall& c) {
  auto cores = c.data.files(ApStore::Cores);
  if (cores.empty()) return ap_output("No core files.");
  std::string out = "Core files in /storage/cores:\n";
  long long total = 0;
  for (const ApFile& f : cores) {
    std::string name = c.data.core_listing_ansi ? "\x1b[1;31m" + f.name + "\x1b[0m" : f.name;
    out += base::pad_left(std::to_string(f.size), 10) + "  2025-03-03 10:12  " + name + "\n";
    total += f.size;
  }
  out += std::to_string(cores.size()) + " core file(s), " + std::to_string(total) + " bytes\n";
  return ap_output(out);
}

// The server of a transfer URL, as the copy dialogue offers it.
std::string url_host(const std::string& url) {
  auto u = parse_transfer_url(url);
  if (!u) return "";
  return u->port ? u->host + ":" + std::to_string(*u->port) : u->host;
}

std::string url_file(const std::string& url) {
  auto u = parse_transfer_url(url);
  return u ? u->file_name() : "";
}

std::optional<Reply> copy_flash(const ApCall& c) {
  const std::string name = c.args[1];
  const std::string url = c.args[2];
  Reply r;
  r.questions = {"Address or name of remote host [" + url_host(url) + "]? ",
                 "Destination filename [" + url_file(url) + "]? "};
  ApData& data = c.data;
  r.on_answers = [&data, name, url](const std::vector<std::string>&) -> std::string {
    auto file = data.find_file(ApStore::Flash, name);
    if (!file) return "%Error opening flash:/" + name + " (No such file or directory)";
    const std::string shown = shown_url(url);
    if (file->upload_fault == UploadFault::Error) return "%Error writing " + shown + " (Timed out)";
    if (file->upload_fault == UploadFault::Timeout)
      return "Transfer of flash:/" + name + " stopped: timeout waiting for " + url_host(url);
    if (file->size > largest_upload) return "%Error writing " + shown + " (File too large for the lab)";
    if (auto failure = ap_upload(data, url, ap_file_content(*file)))
      return "%Error writing " + shown + " (" + *failure + ")";
    return "Sending flash:/" + name + " to " + url_host(url) + " ... done\n" + std::to_string(file->size) +
           " bytes copied";
  };
  return r;
}

std::optional<Reply> delete_flash(const ApCall& c) {
  const std::string name = c.args[1];
  Reply r;
  r.questions = {"Delete filename [" + name + "]? ", "Delete flash:/" + name + " (y/n) [y]? "};
  ApData& data = c.data;
  r.on_answers = [&data, name](const std::vector<std::string>& answers) -> std::string {
    std::string target = answers.empty() || base::strip(answers[0]).empty() ? name : base::strip(answers[0]);
    std::string confirm = answers.size() < 2 ? "" : base::strip(answers[1]);
    if (!confirm.empty() && confirm[0] != 'y' && confirm[0] != 'Y') return "Delete cancelled.";
    if (!data.remove_file(ApStore::Flash, target))
      return "%Error deleting flash:/" + target + " (No such file or directory)";
    return "Deleted flash:/" + target;
  };
  return r;
}

std::optional<Reply> delete_ram(const ApCall& c) {
  const std::string name = c.args[1];
  if (!c.data.remove_file(ApStore::Ram, name))
    return ap_output("%Error deleting ram:/" + name + " (No such file or directory)");
  return ap_output("Deleted ram:/" + name);
}

// The Tillo form names the server and folder ("tftp <server>/<path>/", the file keeping
// its name) or the whole destination ("tftp: <server>/<path>/<name>").
std::optional<Reply> copy_cores(const ApCall& c) {
  const std::string name = c.args[1];
  const std::string dest = c.args[2];
  UploadFault fault;
  std::optional<ApFile> core;
  if (name == dfs_archive) {
    // The archive of DFS traces that "test spectrum collect all" packed.
    fault = c.data.dfs_upload_fault;
  } else if ((core = c.data.find_file(ApStore::Cores, name))) {
    fault = core->upload_fault;
  } else {
    return ap_output("Error: no core file named " + name);
  }
  if (fault == UploadFault::Error) return ap_output("Error: upload of " + name + " to " + dest + " failed (server unreachable)");
  if (fault == UploadFault::Timeout) return ap_output("Upload of " + name + " stopped: tftp timeout");

  std::string content;
  if (core) {
    if (core->size > largest_upload) return ap_output("Error: upload of " + name + " to " + dest + " failed (file too large for the lab)");
    content = ap_file_content(*core);
  } else {
    content = dfs_trace_archive(c.data);
    if (content.empty()) return ap_output("Error: upload of " + name + " to " + dest + " failed (archive too large for the lab)");
  }
  const std::string url = "tftp://" + dest + (dest.ends_with('/') ? name : "");
  if (auto failure = ap_upload(c.data, url, content))
    return ap_output("Error: upload of " + name + " to " + dest + " failed (" + *failure + ")");
  const long long size = core ? core->size : static_cast<long long>(content.size());
  return ap_output("Uploading " + name + " to " + dest + " ...\nUpload complete: " + std::to_string(size) + " bytes");
}

std::optional<Reply> delete_cores(const ApCall& c) {
  const std::string name = c.args[1];
  Reply r;
  r.questions = {"Delete core file " + name + " (y/n)? "};
  ApData& data = c.data;
  r.on_answers = [&data, name](const std::vector<std::string>& answers) -> std::string {
    std::string answer = answers.empty() ? "" : base::strip(answers[0]);
    if (answer != "y" && answer != "Y" && answer != "yes") return "Core file kept.";
    if (!data.remove_file(ApStore::Cores, name)) return "Error: no core file named " + name;
    return "Core file " + name + " deleted.";
  };
  return r;
}

constexpr std::array<ApCommand, 9> table{{
    {R"(dir flash:/?)", dir_flash},
    {R"(dir flash:/?([^/\s]+)/?)", dir_flash_folder},
    {R"(dir ram:/?)", dir_ram},
    {R"(show flash cores)", show_flash_cores},
    {R"(copy flash:/?(\S+) ((?:tftp|ftp)://\S+))", copy_flash},
    {R"(del(?:ete)? flash:/?(\S+))", delete_flash},
    {R"(del(?:ete)? ram:/?(\S+))", delete_ram},
    {R"(copy cores (\S+) tftp:?\s*(\S+))", copy_cores},
    {R"(delete cores (\S+))", delete_cores},
}};

}  // namespace

std::span<const ApCommand> ap_file_commands() { return table; }

}  // namespace devsim
