// Owner of one socket descriptor of the device library: closes it when dropped, moves
// but never copies, so a connection that fails half-way through its set-up cannot leak
// the descriptor. Like the connection that holds it, it belongs to one thread.
#pragma once

#include <unistd.h>

#include <utility>

namespace marrik {

class SocketFd {
 public:
  SocketFd() noexcept = default;
  explicit SocketFd(int fd) noexcept : fd_(fd) {}
  ~SocketFd() { reset(); }

  SocketFd(SocketFd&& other) noexcept : fd_(other.release()) {}
  SocketFd& operator=(SocketFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release() noexcept { return std::exchange(fd_, -1); }

  void reset(int fd = -1) noexcept {
    // A failing close() leaves nothing to retry, and destructors must not throw.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace marrik
