// Whole files written durably; see durable_file.hpp.
#include "kelvarro/durable_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/file_modes.hpp"
#include "kelvarro/path_join.hpp"

namespace kelvarro {

FileFailure::FileFailure(const std::string& step) : std::runtime_error(step + ": " + std::strerror(errno)) {}

std::string read_whole(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileFailure("open");
  std::string text;
  if (base::read_all(fd.get(), text) != 0) throw FileFailure("read");
  return text;
}

void write_durably(const std::string& path, const std::string& text) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDataFileMode));
  if (!fd) throw FileFailure("create");
  if (!base::write_all(fd.get(), text)) throw FileFailure("write");
  if (::fsync(fd.get()) != 0) throw FileFailure("flush");
  if (::close(fd.release()) != 0) throw FileFailure("close");
}

namespace {

// Makes a rename in the folder of `path` durable; where the folder cannot be opened
// for that, the rename stands all the same.
void sync_folder(const std::string& path) {
  const std::string dir = dir_name(path);
  base::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

void rename_into(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileFailure("rename");
}

std::string temp_name(const std::string& path) { return path + ".tmp" + std::to_string(::getpid()); }

// Removes the temporary files that earlier saves left when their process was killed:
// "<name>.tmp<pid>" whose process no longer runs, where <name> is the file's own name,
// its backup's, or (with `siblings_ending`) any name ending so. A running process's
// files (another run saving at this moment) are left alone.
void remove_stale_temps(const std::string& path, std::string_view siblings_ending) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  std::error_code ec;
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = entry.path().filename().string();
    const auto tmp = n.rfind(".tmp");
    if (tmp == std::string::npos) continue;
    const std::string stem = n.substr(0, tmp), pid = n.substr(tmp + 4);
    const bool ours = stem == name || stem == name + ".bkp" ||
                      (!siblings_ending.empty() && stem.ends_with(siblings_ending));
    if (!ours || pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(pid_t(std::stol(pid)), 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
  }
}

// Makes the file at `path`, if there is one, the backup `bkp`, replacing an older backup
// in one rename. `path` itself stays until the new file replaces it.
void keep_backup(const std::string& path, const std::string& bkp) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileFailure("backup");
  }
  const std::string tmp = temp_name(bkp);
  ::unlink(tmp.c_str());
  try {
    // A folder that takes no hard links gets a copy instead, and so does a file whose
    // mode grants more than a new one's (written by an older version, or widened by
    // hand): the backup holds the same data and gets no more than the new file does.
    const bool wider = S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~kDataFileMode) != 0;
    if (wider || ::link(path.c_str(), tmp.c_str()) != 0) write_durably(tmp, read_whole(path));
    rename_into(tmp, bkp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace

void install_durably(const std::string& path, const std::string& text, bool backup, std::string_view siblings_ending) {
  remove_stale_temps(path, siblings_ending);
  const std::string tmp = temp_name(path);
  // One left by an earlier process of the same id would keep its own mode.
  ::unlink(tmp.c_str());
  try {
    write_durably(tmp, text);
    if (backup) keep_backup(path, path + ".bkp");
    rename_into(tmp, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  sync_folder(path);
}

}  // namespace kelvarro
