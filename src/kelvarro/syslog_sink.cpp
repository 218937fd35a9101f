// Syslog log destination; see syslog_sink.hpp.
#include "kelvarro/syslog_sink.hpp"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace kelvarro {

namespace {

constexpr int kUserFacility = 1 << 3;

int severity(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return 7;
    case LogLevel::Info: return 6;
    case LogLevel::Warning: return 4;
    case LogLevel::Error: return 3;
    case LogLevel::Critical: return 2;
  }
  return 6;
}

struct AddrInfoFree {
  void operator()(addrinfo* ai) const noexcept { freeaddrinfo(ai); }
};

// "<PRI>" + syslog layout + NUL, e.g. "<14>kelvarro     INFO: hello\0"; the NUL ends
// the message for receivers that expect C strings.
std::string datagram_of(const LogRecord& record) {
  std::string out = "<" + std::to_string(kUserFacility + severity(record.level)) + ">";
  out += format_syslog(record);
  out += '\0';
  return out;
}

}  // namespace

SyslogSink::SyslogSink(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    throw std::runtime_error("cannot resolve syslog server '" + host + "': " + reason);
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  // The first answer decides the address family of the socket as well.
  socket_.reset(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (!socket_)
    throw std::system_error(errno, std::generic_category(),
                            "cannot open a socket for syslog server '" + host + "'");
  std::memcpy(&address_, found->ai_addr, found->ai_addrlen);
  address_len_ = found->ai_addrlen;
}

void SyslogSink::write(const LogRecord& record) {
  const std::string datagram = datagram_of(record);
  std::lock_guard lock(mutex_);
  // Unconnected on purpose: a connected UDP socket would report an earlier ICMP
  // "port unreachable" on a later send; either way the record is simply dropped.
  (void)::sendto(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address_), address_len_);
}

}  // namespace kelvarro
