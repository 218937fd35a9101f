// File log destination; see file_sink.hpp.
#include "kelvarro/file_sink.hpp"

#include "base/fd_io.hpp"
#include "base/text.hpp"
#include "kelvarro/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvarro {
namespace {

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

}  // namespace

FileSink::FileSink(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), kOpenFlags, kDataFileMode)) {
  if (!fd_)
    throw std::system_error(errno, std::generic_category(),
                            "cannot open log file " + path.string());
}

void FileSink::write(const LogRecord& record) {
  // Log files are read on terminals too (tail, less): device text drives none.
  const std::string line = base::console_text(format_line(record)) + "\n";
  std::lock_guard lock(mutex_);
  if (!reopen_if_removed()) return;
  // Unbuffered: each record is on disk (in the page cache) when write() returns, and
  // O_APPEND keeps another process appending to the same file from overwriting it.
  const base::WriteResult put = base::write_all(fd_.get(), line);
  // A write that took nothing gave no reason; the disk is taken to be full.
  if (!put) note_failure(put.error != 0 ? put.error : ENOSPC);
}

std::optional<std::string> FileSink::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool FileSink::reopen_if_removed() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || st.st_nlink > 0) return true;
  UniqueFd fresh(::open(path_.c_str(), kOpenFlags, kDataFileMode));
  if (!fresh) {
    note_failure(errno);
    return false;
  }
  fd_ = std::move(fresh);
  return true;
}

void FileSink::note_failure(int error) {
  if (!failure_) failure_ = "Log write error: " + path_.string() + ": " + std::strerror(error);
}

}  // namespace kelvarro
