// The Telnet side of a simulated device: a Conn over one accepted TCP socket. On start
// it offers the device's options (when the device is set to negotiate); from then on
// it strips the client's command sequences out of what the shell reads, answers the
// client's requests, and escapes what the shell writes. Created and used by the one
// thread that serves the connection; close() and the socket's shutdown by the lab
// are the only ways to end it from outside that thread.
#pragma once

#include <functional>
#include <string>

#include "tools/devsim/conn.hpp"
#include "tools/devsim/socket.hpp"
#include "tools/devsim/telnet_codec.hpp"

namespace devsim {

class TelnetConn : public Conn {
 public:
  // Called, on the connection's thread, with all negotiation bytes received so far each
  // time more of them arrive.
  using NegotiationSink = std::function<void(const std::string& received)>;

  TelnetConn(Socket socket, bool negotiate, NegotiationSink sink = {});

  void write(std::string_view bytes) override;
  std::string read(std::chrono::milliseconds limit) override;
  void close() override;
  std::string_view transport() const override { return "telnet"; }

  // The client's command sequences received so far, byte for byte.
  const std::string& negotiation_bytes() const noexcept { return decoder_.negotiation(); }

 private:
  void send_all(std::string_view bytes);

  Socket socket_;
  telnet::Decoder decoder_;
  NegotiationSink sink_;
  bool closed_ = false;
};

}  // namespace devsim
