// Whole transfers over one descriptor; see fd_io.hpp.
#include "base/fd_io.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// The one write loop: `put(data, size, done)` is one system call for the bytes from
// `done` on, returning what it returned.
template <typename Put>
WriteResult write_loop(std::string_view bytes, Put put) {
  WriteResult r;
  // Empty input skips the loop and counts as complete without any system call.
  while (r.written < bytes.size()) {
    const ssize_t n = put(bytes.data() + r.written, bytes.size() - r.written, r.written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, before a later call can change errno; written still tells how many bytes
      // went out before the failure.
      r.error = errno;
      return r;
    }
    // Leaves error at 0 and complete false, which is how callers tell this stop from a failed
    // call.
    if (n == 0) return r;
    r.written += static_cast<std::size_t>(n);
  }
  r.complete = true;
  return r;
}

}  // namespace

WriteResult write_all(int fd, std::string_view bytes) {
  // The running count is ignored because write itself advances the descriptor's position.
  return write_loop(bytes, [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

WriteResult write_all_at(int fd, off_t offset, std::string_view bytes) {
  return write_loop(bytes, [fd, offset](const char* p, std::size_t n, std::size_t done) {
    // pwrite does not move the position, so each round adds what is done: after 10 bytes at offset
    // 100, the next call writes at 110.
    return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
  });
}

WriteResult send_all(int fd, std::string_view bytes) {
  return write_loop(bytes,
                    [fd](const char* p, std::size_t n, std::size_t) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

int read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

int read_all_at(int fd, off_t offset, std::size_t len, std::string& out) {
  // Gives pread room to write into. Both exits after a short read cut the string back to got, so
  // no zero filler reaches the caller.
  out.resize(len);
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out.data() + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.resize(got);
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

}  // namespace base
