// One client connection as a simulated device's shell sees it: a byte stream over
// Telnet or over an SSH shell channel. The transport has already done its part
// (Telnet option negotiation; SSH key exchange, password authentication, pty and
// shell requests) before the shell gets the connection.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devsim {

// The client went away (or the connection broke); the shell ends its session.
class ConnClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Sends bytes as they are (Telnet: IAC doubled by the transport).
  virtual void write(std::string_view bytes) = 0;
  // Returns the bytes that arrived, waiting at most `limit` for the first of them;
  // an empty result means nothing arrived in time. Throws ConnClosed at end of stream.
  // Telnet command sequences are removed by the transport.
  virtual std::string read(std::chrono::milliseconds limit) = 0;
  // Ends the connection from the device's side, at once.
  virtual void close() = 0;
  // "telnet" or "ssh".
  virtual std::string_view transport() const = 0;
};

}  // namespace devsim
