// The SSH side of a simulated device once the client is logged in and has a shell: a
// Conn over the session's shell channel. Owns the libssh session and channel; made by
// ssh_login() and used by the one thread that serves the connection.
#pragma once

#include <cstdint>
#include <memory>

#include "tools/devsim/conn.hpp"
#include "tools/devsim/ssh_handles.hpp"

namespace devsim {

class SshConn : public Conn {
 public:
  SshConn(SshSession session, SshChannel channel);

  void write(std::string_view bytes) override;
  std::string read(std::chrono::milliseconds limit) override;
  // Sends EOF and closes the channel, then ends the SSH connection.
  void close() override;
  std::string_view transport() const override { return "ssh"; }

 private:
  bool gone() const;

  // Declared in this order so the channel is freed before its session.
  SshSession session_;
  SshChannel channel_;
  bool closed_ = false;
  static constexpr std::uint32_t kReadBuffer = 32 * 1024;
  std::unique_ptr<char[]> buffer_;  // for read(), made on the first one
};

}  // namespace devsim
