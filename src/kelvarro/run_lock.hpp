// The lock of a working folder: one run at a time uses its reports, its MD5 database
// and its known-hosts file. A run holds an exclusive flock on "kelvarro.lock" in the
// folder from start-up to its end; the kernel lets go of it when the process ends,
// however it ends, so a killed run never leaves the folder locked. The file holds the
// holder's process id, for the message of a run that finds it held.
// Threading: taken and dropped on the main thread.
#pragma once

#include <chrono>
#include <string>

#include "base/unique_fd.hpp"

namespace kelvarro {

inline const std::string kRunLockFile = "kelvarro.lock";

class RunLock {
 public:
  // Takes the lock of the folder (the current one when empty), waiting up to `wait`
  // for a run that holds it. Throws StartupError "Another run holds <path> (pid <pid>)"
  // when it is still held then, or one naming the file when it cannot be opened.
  explicit RunLock(const std::string& folder = {}, std::chrono::seconds wait = std::chrono::seconds(0));
  RunLock(RunLock&&) = default;
  RunLock& operator=(RunLock&&) = default;

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  base::UniqueFd fd_;
};

}  // namespace kelvarro
