// Whole files written durably; see durable_file.hpp.
#include "kelvarro/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace kelvarro {

FileFailure::FileFailure(const std::string& step) : std::runtime_error(step + ": " + std::strerror(errno)) {}

std::string read_whole(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileFailure("open");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileFailure("read");
    if (n == 0) return text;
    text.append(buf, std::size_t(n));
  }
}

void write_durably(const std::string& path, const std::string& text) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw FileFailure("create");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileFailure("write");
    done += std::size_t(n);
  }
  if (::fsync(fd.get()) != 0) throw FileFailure("flush");
  if (::close(fd.release()) != 0) throw FileFailure("close");
}

}  // namespace kelvarro
