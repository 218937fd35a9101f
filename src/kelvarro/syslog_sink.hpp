// Log destination that sends each record as one UDP datagram to a syslog server,
// user facility, in the syslog layout followed by a NUL byte.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "kelvarro/logger.hpp"
#include "base/unique_fd.hpp"

namespace kelvarro {

using base::UniqueFd;

class SyslogSink : public LogSink {
 public:
  // Resolves the server once, here, so that a bad name stops the program at start-up
  // rather than silently losing every record. Throws std::runtime_error naming the
  // host and the resolver's reason.
  explicit SyslogSink(const std::string& host, std::uint16_t port = 514);
  // Delivery is best effort: a datagram that cannot be sent is dropped.
  void write(const LogRecord& record) override;

 private:
  UniqueFd socket_;
  sockaddr_storage address_{};
  socklen_t address_len_ = 0;
  std::mutex mutex_;
};

}  // namespace kelvarro
