// Connections that stall below the shell; see stalled_connection.hpp.
#include "tools/devsim/stalled_connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace devsim {
namespace {

// Blocks until the client hangs up (or the lab shuts the socket), dropping its bytes.
void drain_until_closed(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Writes all of bytes, waiting without limit while the client does not read; false
// once the connection broke.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    if (p.revents & (POLLERR | POLLHUP)) return false;
  }
  return true;
}

// DO and WILL for every option but the two a client may well accept, over and over.
std::string option_requests() {
  std::string out;
  for (int option = 2; option < 250; ++option) {
    if (option == 24) continue;  // terminal type
    for (unsigned char cmd : {253, 251}) {
      out += '\xff';
      out += static_cast<char>(cmd);
      out += static_cast<char>(option);
    }
  }
  return out;
}

}  // namespace

bool stalls(Stall stall, bool ssh) {
  switch (stall) {
    case Stall::None:
      return false;
    case Stall::SshBanner:
    case Stall::SshKeyExchange:
      return ssh;
    case Stall::TelnetOptionFlood:
      return !ssh;
  }
  return false;
}

void serve_stalled(Stall stall, int fd) {
  switch (stall) {
    case Stall::None:
      return;
    case Stall::SshKeyExchange:
      if (!write_all(fd, "SSH-2.0-devsim_stalled\r\n")) return;
      [[fallthrough]];
    case Stall::SshBanner:
      drain_until_closed(fd);
      return;
    case Stall::TelnetOptionFlood: {
      const std::string requests = option_requests();
      while (write_all(fd, requests)) {
      }
      return;
    }
  }
}

}  // namespace devsim
