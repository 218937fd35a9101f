// Owner of one socket descriptor of the lab (the base library's descriptor owner), and
// the listening sockets the lab binds for each device.
// shutdown() may be called from another thread than the one using the socket: the lab
// uses it to wake a connection thread blocked in a read or write when it stops.
#pragma once

#include <cstdint>
#include <string>

#include "base/unique_fd.hpp"

namespace devsim {

// The lab's sockets are owned like every other descriptor.
using Socket = base::UniqueFd;

// Binds a non-blocking TCP listener on address:port (IPv4 or IPv6 literal). Port 0
// picks a free port; the port actually bound is returned through bound_port. Throws
// LabError naming the device, the address and the port when it cannot.
Socket listen_tcp(const std::string& device, const std::string& address, std::uint16_t port,
                  std::uint16_t& bound_port);

// "127.0.0.5:23" or "[::1]:22".
std::string endpoint_text(const std::string& address, std::uint16_t port);

}  // namespace devsim
