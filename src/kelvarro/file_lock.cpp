// One writer per file at a time; see file_lock.hpp.
#include "kelvarro/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace kelvarro {

// A path's turn: held by one PathLock at a time; `users` counts the holder and those
// waiting, and the entry goes once none is left, so the table holds only paths in use.
struct PathLock::Entry {
  bool held = false;
  long users = 0;
  std::condition_variable turn;
};

namespace {

std::mutex table_mutex;
std::unordered_map<std::string, PathLock::Entry>& table() {
  static std::unordered_map<std::string, PathLock::Entry> entries;
  return entries;
}

std::string path_key(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

}  // namespace

PathLock::PathLock(const std::string& path) : key_(path_key(path)) {
  std::unique_lock lock(table_mutex);
  // Entries of an unordered_map keep their place while others come and go.
  entry_ = &table()[key_];
  ++entry_->users;
  entry_->turn.wait(lock, [this] { return !entry_->held; });
  entry_->held = true;
}

PathLock::~PathLock() {
  std::lock_guard lock(table_mutex);
  entry_->held = false;
  if (--entry_->users == 0)
    table().erase(key_);
  else
    entry_->turn.notify_one();
}

bool lock_file(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

base::UniqueFd hold_lock_file(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd && !lock_file(fd.get(), LOCK_EX)) fd.reset();
  return fd;
}

LockedFile open_locked(const std::string& path, mode_t mode) {
  // Each retry follows another writer's removal or replacement of the file; a bound
  // only guards against a file that is replaced without end.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LockedFile f;
    f.fd = base::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!f.fd && errno == ENOENT) {
      f.fd = base::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (!f.fd && errno == EEXIST) continue;
      f.created = static_cast<bool>(f.fd);
    }
    if (!f.fd) return {};
    if (!lock_file(f.fd.get(), LOCK_EX)) return {};
    struct stat held {}, named {};
    if (::fstat(f.fd.get(), &held) != 0) return {};
    if (::stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;
      return {};
    }
    if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return f;
  }
  errno = EBUSY;
  return {};
}

}  // namespace kelvarro
