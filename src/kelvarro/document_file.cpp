// Poll documents on disk; see document_file.hpp.
#include "kelvarro/document_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/file_lock.hpp"
#include "kelvarro/file_modes.hpp"

namespace kelvarro {
namespace {

using base::UniqueFd;

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads up to len bytes at offset; fewer only at the end of the file. Returns false on
// a read error, with errno set.
bool read_at(int fd, off_t offset, std::size_t len, std::string& out) {
  return base::read_all_at(fd, offset, len, out) == 0;
}

// Writes all of text at offset. Returns false on a write error (a full disk, the file
// size limit), with errno set; a write that took nothing counts as a full disk.
bool write_at(int fd, off_t offset, std::string_view text) {
  const base::WriteResult put = base::write_all_at(fd, offset, text);
  if (!put && put.error == 0) errno = ENOSPC;
  return bool(put);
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

// Takes from the file's mode what a newly made document would not have. False on
// failure, with errno set.
bool narrow_mode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const mode_t mode = st.st_mode & 07777;
  return (mode & ~kDataFileMode) == 0 || ::fchmod(fd, mode & kDataFileMode) == 0;
}

}  // namespace

DocumentWriteError::DocumentWriteError(std::string path, std::string why)
    : std::runtime_error("cannot write " + path + ": " + why), path_(std::move(path)), reason_(std::move(why)) {}

bool holds_whole_document(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno != ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // A writer in the middle of a document would make its tail look torn.
  (void)lock_file(fd.get(), LOCK_SH);
  if (::fstat(fd.get(), &st) != 0) return true;
  return whole_length(fd.get(), st.st_size) != 0;
}

void append_document(const std::string& path, const std::string& doc) {
  PathLock turn(path);
  LockedFile file = open_locked(path, kDataFileMode);
  if (!file.fd) throw DocumentWriteError(path, reason(errno));
  const int fd = file.fd.get();

  struct stat st {};
  if (::fstat(fd, &st) != 0) throw DocumentWriteError(path, reason(errno));
  // Made by this call and not yet written by anyone: a failure removes it again. (A
  // writer that opened it meanwhile finds it gone once it has the lock and makes its own.)
  const bool ours = file.created && st.st_size == 0;

  // Undoes this call's traces, keeping errno for the message. `keep` is the length of
  // the whole documents, or -1 when nothing was changed yet.
  auto fail = [&](off_t keep) {
    const int err = errno;
    if (ours)
      ::unlink(path.c_str());
    else if (keep >= 0 && ::ftruncate(fd, keep) != 0) {
      // Best effort: the error reported is the one that stopped the write.
    }
    throw DocumentWriteError(path, reason(err));
  };

  const off_t whole = whole_length(fd, st.st_size);
  if (whole < 0) fail(-1);
  // A torn tail goes first, so the new document follows a whole one.
  if (whole < st.st_size && ::ftruncate(fd, whole) != 0) fail(-1);
  if (!write_at(fd, whole, doc)) fail(whole);
  // The lock lasts until the last descriptor of the file is closed: a second one keeps
  // it while a failed close is undone.
  UniqueFd keep_lock(::dup(fd));
  if (!keep_lock) fail(whole);
  if (::close(file.fd.release()) != 0) {
    const int err = errno;
    if (ours)
      ::unlink(path.c_str());
    else if (::ftruncate(keep_lock.get(), whole) != 0) {
      // Best effort, as above.
    }
    throw DocumentWriteError(path, reason(err));
  }
}

void write_document_aside(const std::string& path, const std::string& doc) {
  PathLock turn(path);
  const std::string tmp = path + ".tmp";
  // Another process writing the same name aside waits here; it opens the temporary
  // file again once this one has been renamed away.
  LockedFile file = open_locked(tmp, kDataFileMode);
  if (!file.fd) throw DocumentWriteError(path, reason(errno));
  // A second descriptor keeps the lock past the close, until the rename is done or
  // the temporary file removed.
  UniqueFd keep_lock(::dup(file.fd.get()));
  if (!keep_lock) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw DocumentWriteError(path, reason(err));
  }
  // A temporary file left by a process killed before its rename is written again, and
  // it becomes the document: it gets no more than a new one would.
  bool ok = narrow_mode(file.fd.get()) && ::ftruncate(file.fd.get(), 0) == 0 && write_at(file.fd.get(), 0, doc);
  int err = errno;
  if (::close(file.fd.release()) != 0 && ok) {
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
