// Listening sockets of the lab; see socket.hpp.
#include "tools/devsim/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/devsim/lab_error.hpp"

namespace devsim {

std::string endpoint_text(const std::string& address, std::uint16_t port) {
  // A colon marks an IPv6 address; the brackets keep its own colons apart from the port's: "::1"
  // with port 2323 gives "[::1]:2323".
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

// Port 0 lets the kernel pick a free port. bound_port is written only once every step has
// succeeded; before that, each failure leaves by exception.
Socket listen_tcp(const std::string& device, const std::string& address, std::uint16_t port,
                  std::uint16_t& bound_port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    throw LabError(device, "address \"" + address + "\" is not an IP address");
  }

  auto fail = [&](const char* step) -> LabError {
    // Saved first, because building the message strings may itself change errno.
    int err = errno;
    return LabError(device, std::string("cannot ") + step + " " + endpoint_text(address, port) +
                                ": " + std::strerror(err));
  };

  // Non-blocking, so an accept with no client waiting returns at once; close-on-exec keeps the
  // listener out of programs the process starts.
  Socket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s) throw fail("open a socket for");
  // A lab restarted right after a run must get its ports back while old connections
  // linger in TIME_WAIT; a port held by a live listener still fails with EADDRINUSE.
  int on = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener to IPv6 traffic, so one on "::" leaves the same port number free for a
  // separate IPv4 listener.
  if (family == AF_INET6) ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) throw fail("bind");
  if (::listen(s.get(), SOMAXCONN) != 0) throw fail("listen on");

  // Asks the kernel for the real port after binding, as the one in storage is still 0 when the
  // caller asked for any.
  sockaddr_storage actual{};
  socklen_t actual_length = sizeof actual;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&actual), &actual_length) != 0)
    throw fail("read the port of");
  // The port is stored in network byte order: read unconverted on a little-endian machine, port 23
  // would appear as 5888.
  bound_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&actual)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port);
  return s;
}

}  // namespace devsim
