// A plain TCP client for talking Telnet to the lab byte by byte: it interprets
// nothing, so tests see exactly what a device sends (negotiation included) and send
// exactly the bytes they mean. Every wait is bounded. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/devsim/socket.hpp"

namespace devsim {

class RawTelnetClient {
 public:
  // Connects within `limit`; throws std::runtime_error naming the endpoint.
  RawTelnetClient(const std::string& address, std::uint16_t port,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

  void send(std::string_view bytes);
  // Whatever arrives within `limit` (possibly nothing); throws at end of stream
  // when nothing arrived.
  std::string read_some(std::chrono::milliseconds limit);
  // Reads until `text` occurs in what was received since the last read_until (which is
  // returned, up to and including it), or throws when `limit` passes or the stream ends.
  std::string read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the device closed the connection within `limit` (data still arriving
  // before the end is discarded).
  bool closed_within(std::chrono::milliseconds limit);
  // Closes at once with a reset instead of the usual goodbye: an abrupt disconnect.
  void abort();

 private:
  std::string endpoint_;
  Socket socket_;
  std::string pending_;
};

}  // namespace devsim
