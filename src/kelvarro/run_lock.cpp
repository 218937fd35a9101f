// The lock of a working folder; see run_lock.hpp.
#include "kelvarro/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/text.hpp"
#include "kelvarro/file_lock.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {
namespace {

// The process id the holder wrote. A holder that has just taken the lock may not have
// written it yet: the file is read again for a moment before giving up.
std::string holder_pid(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char buf[32];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      const std::string pid = base::strip(std::string(buf, std::size_t(n)));
      if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "unknown";
}

}  // namespace

RunLock::RunLock(const std::string& folder, std::chrono::seconds wait) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder.empty() ? "." : folder, ec) / kRunLockFile;
  path_ = p.lexically_normal().string();
  fd_ = base::UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // A lock file another user made (a run by hand as another user) still locks when it
  // can only be read; the process id is then not written.
  if (!fd_ && errno == EACCES) fd_ = base::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) throw StartupError("cannot open the run lock " + path_ + ": " + std::strerror(errno));

  // A wait of a century is as good as any longer one, and stays within the clock's range.
  const auto deadline = std::chrono::steady_clock::now() + std::min(wait, std::chrono::seconds(100LL * 365 * 86400));
  for (;;) {
    if (lock_file(fd_.get(), LOCK_EX | LOCK_NB)) break;
    if (errno != EWOULDBLOCK) throw StartupError("cannot lock " + path_ + ": " + std::strerror(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw StartupError("Another run holds " + path_ + " (pid " + holder_pid(fd_.get()) + ")");
    // The other run may end at any moment; a short pause keeps the wait close to it.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                              std::chrono::milliseconds(200)));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without the id the lock still holds; only a waiting run's message lacks it.
  if (::ftruncate(fd_.get(), 0) == 0) (void)!::pwrite(fd_.get(), pid.data(), pid.size(), 0);
}

}  // namespace kelvarro
