// Poll documents on disk; see document_file.hpp.
#include "kelvarro/document_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/unique_fd.hpp"

namespace kelvarro {
namespace {

using base::UniqueFd;

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads up to len bytes at offset; fewer only at the end of the file. Returns false on
// a read error, with errno set.
bool read_at(int fd, off_t offset, std::size_t len, std::string& out) {
  out.resize(len);
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

// Writes all of text at offset. Returns false on a write error (a full disk, the file
// size limit), with errno set.
bool write_at(int fd, off_t offset, std::string_view text) {
  std::size_t put = 0;
  while (put < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + put, text.size() - put, offset + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// The length of the file's leading part made of whole documents: up to the end of its
// last kDocumentEnd, or 0. An intact file costs one read of a few bytes; otherwise the
// search goes backwards in blocks, so only the torn document is read, however long the
// day's file has grown. Returns -1 on a read error, with errno set.
off_t whole_length(int fd, off_t size) {
  const auto k = static_cast<off_t>(kDocumentEnd.size());
  if (size < k) return 0;
  std::string buf;
  if (!read_at(fd, size - k, kDocumentEnd.size(), buf)) return -1;
  if (buf == kDocumentEnd) return size;

  constexpr off_t kBlock = 64 * 1024;
  off_t end = size;  // the bytes before `end` are still to be searched
  for (;;) {
    const off_t start = std::max<off_t>(0, end - kBlock);
    // A few bytes past `end` as well, for an end text that straddles two blocks.
    const off_t stop = std::min(size, end + k - 1);
    if (!read_at(fd, start, static_cast<std::size_t>(stop - start), buf)) return -1;
    if (auto pos = buf.rfind(kDocumentEnd); pos != std::string::npos) return start + static_cast<off_t>(pos) + k;
    if (start == 0) return 0;
    end = start;
  }
}

}  // namespace

DocumentWriteError::DocumentWriteError(std::string path, std::string why)
    : std::runtime_error("cannot write " + path + ": " + why), path_(std::move(path)), reason_(std::move(why)) {}

bool holds_whole_document(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno != ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return whole_length(fd.get(), st.st_size) != 0;
}

void append_document(const std::string& path, const std::string& doc) {
  bool created = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    created = static_cast<bool>(fd);
  }
  if (!fd) throw DocumentWriteError(path, reason(errno));

  // Undoes this call's traces, keeping errno for the message.
  auto fail = [&](off_t keep) {
    const int err = errno;
    if (created)
      ::unlink(path.c_str());
    else if (keep >= 0)
      (void)::ftruncate(fd.get(), keep);
    throw DocumentWriteError(path, reason(err));
  };

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(-1);
  const off_t whole = whole_length(fd.get(), st.st_size);
  if (whole < 0) fail(-1);
  // A torn tail goes first, so the new document follows a whole one.
  if (whole < st.st_size && ::ftruncate(fd.get(), whole) != 0) fail(-1);
  if (!write_at(fd.get(), whole, doc)) fail(whole);
  if (::close(fd.release()) != 0) {
    const int err = errno;
    if (created)
      ::unlink(path.c_str());
    else
      (void)::truncate(path.c_str(), whole);
    throw DocumentWriteError(path, reason(err));
  }
}

void write_document_aside(const std::string& path, const std::string& doc) {
  const std::string tmp = path + ".tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw DocumentWriteError(path, reason(errno));
  bool ok = write_at(fd.get(), 0, doc);
  int err = errno;
  if (::close(fd.release()) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    throw DocumentWriteError(path, reason(err));
  }
}

}  // namespace kelvarro
