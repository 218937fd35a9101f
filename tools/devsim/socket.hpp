// Owner of one socket descriptor of the lab, and the listening sockets the lab binds
// for each device. A Socket closes its descriptor when dropped, moves but never copies.
// shutdown() may be called from another thread than the one using the socket: the lab
// uses it to wake a connection thread blocked in a read or write when it stops.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace devsim {

class Socket {
 public:
  Socket() noexcept = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Binds a non-blocking TCP listener on address:port (IPv4 or IPv6 literal). Port 0
// picks a free port; the port actually bound is returned through bound_port. Throws
// LabError naming the device, the address and the port when it cannot.
Socket listen_tcp(const std::string& device, const std::string& address, std::uint16_t port,
                  std::uint16_t& bound_port);

// "127.0.0.5:23" or "[::1]:22".
std::string endpoint_text(const std::string& address, std::uint16_t port);

}  // namespace devsim
