// The Telnet client; see telnet.hpp. One connection belongs to one thread: nothing
// here locks, and the negotiation handler runs on the thread that is reading.
#include "marrik/telnet.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>
#include <utility>

#include "marrik/device_deadline.hpp"

namespace marrik {

using base::UniqueFd;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string peer_text(const std::string& host, int port) {
  // Brackets keep the port apart from an IPv6 address's own colons.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// strerror() may share one buffer between threads; the category message does not.
std::string reason(int err) { return std::system_category().message(err); }

std::string duration_text(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// What is left of the time as a poll() argument: -1 waits without end. Rounded up, so
// that a wait does not wake just before its deadline and spin on zero timeouts.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

struct ConnectOutcome {
  UniqueFd fd;
  int error = 0;
  bool timed_out = false;
};

// One address of the host: a non-blocking connect, so that the time limit holds no
// matter how the network treats the attempt.
ConnectOutcome connect_one(const addrinfo& ai, Clock::time_point deadline) {
  ConnectOutcome out;
  UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) {
    out.error = errno;
    return out;
  }
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) {
    out.fd = std::move(fd);
    return out;
  }
  if (errno != EINPROGRESS) {
    out.error = errno;
    return out;
  }
  for (;;) {
    pollfd p{fd.get(), POLLOUT, 0};
    int rc = ::poll(&p, 1, poll_timeout(deadline));
    if (rc > 0) break;
    if (rc == 0) {
      out.timed_out = true;
      return out;
    }
    if (errno != EINTR) {
      out.error = errno;
      return out;
    }
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) < 0) so_error = errno;
  if (so_error != 0) {
    out.error = so_error;
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

}  // namespace

TelnetClosed::TelnetClosed(const std::string& peer)
    : DeviceError("telnet connection to " + peer + " closed", peer, "telnet") {}

TelnetError::TelnetError(const std::string& peer, const std::string& what_failed)
    : DeviceError("telnet connection to " + peer + ": " + what_failed, peer, "telnet") {}

TelnetClient::TelnetClient(const std::string& host, int port, std::chrono::milliseconds connect_limit,
                           OptionHandler handler)
    : peer_(peer_text(host, port)), send_limit_(connect_limit), handler_(std::move(handler)) {
  if (port < 1 || port > 65535) throw TelnetError(peer_, "connect failed: port out of range");
  const auto deadline = *DeviceDeadline::earliest(Clock::now() + connect_limit);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw TelnetError(peer_, "connect failed: " + (rc == EAI_SYSTEM ? reason(errno) : std::string(::gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

  // A name may resolve to several addresses (IPv6 and IPv4 for one host); the first
  // that accepts wins, and all of them share the one time limit.
  int last_error = ECONNREFUSED;
  for (const addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
    ConnectOutcome outcome = connect_one(*ai, deadline);
    if (outcome.fd) {
      fd_ = std::move(outcome.fd);
      break;
    }
    if (outcome.timed_out) {
      if (DeviceDeadline::passed()) throw DeadlinePassed();
      throw TelnetError(peer_, "connect timed out after " + duration_text(connect_limit));
    }
    last_error = outcome.error;
  }
  if (!fd_) throw TelnetError(peer_, "connect failed: " + reason(last_error));

  // Every write is a whole line or a whole answer; holding it back for coalescing only
  // adds latency to each dialogue step. Failing to set it costs speed, not correctness.
  int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TelnetClient::write(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char c : text) {
    bytes += c;
    if (static_cast<unsigned char>(c) == telnet::kIac) bytes += c;
  }
  send_all(bytes);
}

void TelnetClient::send_raw(std::string_view bytes) { send_all(bytes); }

void TelnetClient::send_all(std::string_view bytes) {
  if (!fd_) throw TelnetError(peer_, "send failed: the connection was closed");
  std::optional<Clock::time_point> until;  // set at the first wait
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw TelnetError(peer_, "send failed: " + reason(errno));
    // Writes are short lines against socket buffers of many kilobytes, so a full
    // buffer means a device that is slow to read, or one that never will: one that
    // floods us with negotiations and reads none of the answers. The send limit tells
    // the two apart.
    if (!until) until = DeviceDeadline::earliest(Clock::now() + send_limit_);
    pollfd p{fd_.get(), POLLOUT, 0};
    const int rc = ::poll(&p, 1, poll_timeout(until));
    if (rc < 0 && errno != EINTR) throw TelnetError(peer_, "send failed: " + reason(errno));
    if (rc == 0) {
      if (DeviceDeadline::passed()) throw DeadlinePassed();
      throw TelnetError(peer_, "send timed out after " + duration_text(send_limit_) + ": the device reads nothing");
    }
  }
}

void TelnetClient::close() noexcept { fd_.reset(); }

void TelnetClient::throw_timeout(std::chrono::milliseconds limit) const {
  throw TelnetError(peer_, "timed out after " + duration_text(limit) + " waiting for data");
}

Transport::Received TelnetClient::receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) {
  if (!held_.empty()) return {Received::Status::data, std::exchange(held_, {})};
  if (closed()) return {Received::Status::ended, {}};
  std::string buf(std::clamp<std::size_t>(max_bytes, 1, 65536), '\0');
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, poll_timeout(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw TelnetError(peer_, "wait failed: " + reason(errno));
    }
    if (rc == 0) return {Received::Status::expired, {}};
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw TelnetError(peer_, "receive failed: " + reason(errno));
    }
    if (n == 0) {
      ended_ = true;
      return {Received::Status::ended, {}};
    }
    return {Received::Status::data, take_in(std::string_view(buf.data(), static_cast<std::size_t>(n)))};
  }
}

std::string TelnetClient::take_in(std::string_view bytes) {
  std::string data;
  data.reserve(bytes.size());
  std::vector<std::pair<unsigned char, unsigned char>> negotiations;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case In::data:
        if (b == telnet::kIac) {
          state_ = In::iac;
        } else if (b != 0 && b != 17) {  // NUL and DC1 are line fill and flow control, not text
          data += c;
        }
        break;
      case In::iac:
        if (b == telnet::kIac) {
          data += c;
          state_ = In::data;
        } else if (b >= telnet::kWill && b <= telnet::kDont) {
          pending_cmd_ = b;
          state_ = In::option;
        } else if (b == telnet::kSb) {
          state_ = In::sub;
        } else {
          state_ = In::data;  // NOP, GA and the other two-byte commands mean nothing to us
        }
        break;
      case In::option:
        negotiations.emplace_back(pending_cmd_, b);
        state_ = In::data;
        break;
      case In::sub:
        if (b == telnet::kIac) state_ = In::sub_iac;
        break;
      case In::sub_iac:
        // IAC IAC inside a subnegotiation is an escaped data byte; only IAC SE ends it.
        state_ = b == telnet::kSe ? In::data : In::sub;
        break;
    }
  }
  try {
    for (const auto& [cmd, option] : negotiations) answer(cmd, option);
  } catch (...) {
    // The text is kept for the next receive, so a handler that throws loses none of it.
    held_ += data;
    throw;
  }
  return data;
}

void TelnetClient::answer(unsigned char cmd, unsigned char option) {
  if (handler_) {
    handler_(*this, cmd, option);
    return;
  }
  const unsigned char refusal = (cmd == telnet::kDo || cmd == telnet::kDont) ? telnet::kWont : telnet::kDont;
  const char bytes[] = {static_cast<char>(telnet::kIac), static_cast<char>(refusal), static_cast<char>(option)};
  send_all(std::string_view(bytes, sizeof bytes));
}

}  // namespace marrik
