// File log destination; see file_sink.hpp.
#include "kelvarro/file_sink.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelvarro {

FileSink::FileSink(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {
  if (!fd_)
    throw std::system_error(errno, std::generic_category(),
                            "cannot open log file " + path.string());
}

void FileSink::write(const LogRecord& record) {
  // Log files are read on terminals too (tail, less): device text drives none.
  const std::string line = base::console_text(format_line(record)) + "\n";
  std::lock_guard lock(mutex_);
  // Unbuffered: each record is on disk (in the page cache) when write() returns, and
  // O_APPEND keeps another process appending to the same file from overwriting it.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk loses log lines but must not stop the run.
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kelvarro
