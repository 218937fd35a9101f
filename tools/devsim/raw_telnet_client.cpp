// Raw Telnet test client; see raw_telnet_client.hpp.
#include "tools/devsim/raw_telnet_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace devsim {

namespace {
using Clock = std::chrono::steady_clock;

// Turns a fixed deadline into a poll timeout, rounded down to whole milliseconds. A passed
// deadline gives 0, because poll takes a negative timeout as "wait forever".
int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}
}  // namespace

RawTelnetClient::RawTelnetClient(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit)
    : endpoint_(endpoint_text(address, port)) {
  // One zeroed buffer, large enough for either family; v4 and v6 are two views of the same bytes,
  // and the address text decides which one is filled in.
  sockaddr_storage storage{};
  socklen_t length;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  int family;
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    family = v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    throw std::runtime_error("telnet client: bad address " + address);
  }
  // Non-blocking from the start, so connect returns at once and the poll below can hold the wait
  // to `limit`.
  socket_.reset(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_) throw std::runtime_error("telnet client: no socket for " + endpoint_);
  if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) throw std::runtime_error("telnet client: cannot connect to " + endpoint_ + ": " + std::strerror(errno));
    pollfd p{socket_.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1)
      throw std::runtime_error("telnet client: connecting to " + endpoint_ + " timed out");
    // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR tells
    // the two apart, with 0 meaning connected.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) throw std::runtime_error("telnet client: cannot connect to " + endpoint_ + ": " + std::strerror(error));
  }
}

void RawTelnetClient::send(std::string_view bytes) {
  // Generous: a busy lab may take a while to read a large send.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // The kernel may take only part of the bytes, so each pass drops what was accepted and offers
  // the rest. When the send buffer is full, the poll waits for room until the one deadline that
  // covers the whole call.
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, which throws below,
    // where SIGPIPE would by default end the test process.
    ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw std::runtime_error("telnet client: cannot send to " + endpoint_ + ": " + std::strerror(errno));
    pollfd p{socket_.get(), POLLOUT, 0};
    if (::poll(&p, 1, millis_left(deadline)) == 0) throw std::runtime_error("telnet client: " + endpoint_ + " does not read");
  }
}

std::string RawTelnetClient::read_some(std::chrono::milliseconds limit) {
  // Bytes that read_until left over come first, and are returned without waiting or touching the
  // socket.
  std::string out = std::exchange(pending_, {});
  if (!out.empty()) return out;
  auto deadline = Clock::now() + limit;
  char buffer[8192];
  for (;;) {
    pollfd p{socket_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, millis_left(deadline));
    if (ready == 0) return out;
    // The deadline stays fixed, so retries after a signal or a false wake-up don't lengthen the
    // wait.
    if (ready < 0 && errno == EINTR) continue;
    ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Reached when recv returns 0, the orderly end of the stream, or fails with an error such as a
    // reset.
    throw std::runtime_error("telnet client: " + endpoint_ + " closed the connection");
  }
}

std::string RawTelnetClient::read_until(std::string_view text, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Taking pending_ empties it, so the read_some calls below go to the socket and don't hand back
  // the same bytes.
  std::string received = std::exchange(pending_, {});
  for (;;) {
    // Searches everything received so far, so a text cut across reads is still found: "Pass" then
    // "word: " matches "Password:", which is returned, and the final space stays in pending_ for
    // the next call.
    if (auto at = received.find(text); at != std::string::npos) {
      pending_ = received.substr(at + text.size());
      received.resize(at + text.size());
      return received;
    }
    // Checked after the search, so a text that has already arrived is found even when the time is
    // up.
    if (Clock::now() >= deadline)
      throw std::runtime_error("telnet client: no \"" + std::string(text) + "\" from " + endpoint_ +
                               " in time; received: " + received);
    try {
      received += read_some(std::chrono::milliseconds(millis_left(deadline)));
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(std::string(e.what()) + " before \"" + std::string(text) + "\"; received: " + received);
    }
  }
}

bool RawTelnetClient::closed_within(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Left-over bytes would make read_some return early without looking at the socket.
  pending_.clear();
  while (Clock::now() < deadline) {
    try {
      read_some(std::chrono::milliseconds(millis_left(deadline)));
    } catch (const std::runtime_error&) {
      // A reset counts as closed too, since read_some throws for both.
      return true;
    }
  }
  return false;
}

void RawTelnetClient::abort() {
  // The option must be set while the descriptor is still open, hence before the reset of socket_.
  linger hard{1, 0};  // close() then sends a reset
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  socket_.reset();
}

}  // namespace devsim
