// One writer per file at a time. Within this process, threads that write the same path
// take turns through a lock per path; between processes, each writer holds an flock on
// the file itself while it writes. Both are needed: an flock belongs to an open file,
// and on some file systems (NFS) it does not keep two threads of one process apart.
// Threading: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/unique_fd.hpp"

namespace kelvarro {

// While it lives, no other PathLock of the same path exists in this process: a second
// one waits. Paths are compared after making them absolute and removing "." and ".."
// steps, so "data/x.log" and "./data/x.log" are the same path.
class PathLock {
 public:
  explicit PathLock(const std::string& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  struct Entry;  // one path's turn, kept in a table of the paths in use

 private:
  std::string key_;
  Entry* entry_;
};

// flock(2) with interrupted calls retried. False on failure, with errno set.
bool lock_file(int fd, int operation);

// Waits for an exclusive flock on a file kept only for the lock (created when absent,
// never replaced). Opened for reading, which is all an flock needs, so a lock file
// another user made serves as well. Empty on failure, with errno set.
base::UniqueFd hold_lock_file(const std::string& path);

// A file opened for reading and writing with an exclusive flock held on it.
struct LockedFile {
  base::UniqueFd fd;   // empty on failure, with errno set
  bool created = false;  // this call made the file
};

// Opens the file at path (creating it with `mode`, less the umask, when absent) and
// waits for an exclusive flock on it. Another holder may remove or replace the file
// before the lock is granted (an undone first document, a renamed temporary file);
// the open is then done again, so the descriptor returned is the file that bears the
// name for as long as the lock is held.
LockedFile open_locked(const std::string& path, mode_t mode);

}  // namespace kelvarro
