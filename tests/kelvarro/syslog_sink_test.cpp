// Syslog destination against a real UDP receiver on loopback: the exact bytes of each
// datagram, both address families, and the errors of a bad server name.
#include "kelvarro/syslog_sink.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/unique_fd.hpp"

namespace {

using kelvarro::LogLevel;
using kelvarro::LogRecord;
using kelvarro::SyslogSink;
using base::UniqueFd;
using ::testing::HasSubstr;
using namespace std::string_literals;

// A UDP socket bound to an ephemeral port on a loopback address; receive waits at most
// five seconds so a lost datagram fails the test instead of hanging it.
class Receiver {
 public:
  explicit Receiver(int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
      throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    timeval limit{5, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }

  std::uint16_t port() const { return port_; }

  // One whole datagram, or an error text in place of it.
  std::string receive() {
    char buf[2048];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n < 0) return std::string("<no datagram: ") + std::strerror(errno) + ">";
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

LogRecord record(LogLevel level, std::string message) {
  return {level, std::move(message), std::chrono::system_clock::now()};
}

TEST(SyslogSink, SendsOneExactDatagramPerRecord) {
  Receiver receiver(AF_INET);
  SyslogSink sink("127.0.0.1", receiver.port());
  const struct {
    LogLevel level;
    std::string message;
    std::string datagram;
  } cases[] = {
      {LogLevel::Debug, "hello", "<15>kelvarro    DEBUG: hello\0"s},
      {LogLevel::Info, "hello", "<14>kelvarro     INFO: hello\0"s},
      {LogLevel::Warning, "hello", "<12>kelvarro  WARNING: hello\0"s},
      {LogLevel::Error, "hello", "<11>kelvarro    ERROR: hello\0"s},
      {LogLevel::Critical, "hello", "<10>kelvarro CRITICAL: hello\0"s},
      // UTF-8 text travels unchanged; the NUL stays the last byte.
      {LogLevel::Info, "Caf\xc3\xa9 AP-07", "<14>kelvarro     INFO: Caf\xc3\xa9 AP-07\0"s},
  };
  for (const auto& c : cases) {
    sink.write(record(c.level, c.message));
    EXPECT_EQ(receiver.receive(), c.datagram) << c.message;
  }
}

TEST(SyslogSink, UsesTheAddressFamilyOfTheResolvedServer) {
  std::unique_ptr<Receiver> receiver;
  try {
    receiver = std::make_unique<Receiver>(AF_INET6);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  SyslogSink sink("::1", receiver->port());
  sink.write(record(LogLevel::Warning, "radar detected"));
  EXPECT_EQ(receiver->receive(), "<12>kelvarro  WARNING: radar detected\0"s);
}

TEST(SyslogSink, UnresolvableServerFailsNamingTheHost) {
  // A 64-character label is longer than any DNS name may have, so no resolver can
  // answer it and the C library rejects it without sending a query.
  const std::string host = std::string(64, 'x') + ".invalid";
  try {
    SyslogSink sink(host);
    FAIL() << "resolving " << host << " succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot resolve syslog server '" + host + "': "));
    EXPECT_GT(std::strlen(e.what()), host.size() + 32) << "no resolver reason given";
  }
}

TEST(SyslogSink, NobodyListeningDoesNotStopTheCaller) {
  std::uint16_t port;
  {
    Receiver gone(AF_INET);
    port = gone.port();
  }
  SyslogSink sink("127.0.0.1", port);
  // The second send is the one that would see the ICMP "port unreachable" of the first.
  EXPECT_NO_THROW(sink.write(record(LogLevel::Critical, "first")));
  EXPECT_NO_THROW(sink.write(record(LogLevel::Critical, "second")));
}

}  // namespace
