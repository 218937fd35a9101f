// A plain libssh client for talking to the lab's SSH devices the way the poller
// does: password authentication only, an interactive shell on a vt100 pty of 80x24.
// It gives tests what they need to check a device: the host key it presented, the
// known-hosts verdict, and the raw text of the shell. Every wait is bounded; one
// thread uses a client at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devsim/ssh_handles.hpp"

namespace devsim {

struct SshClientOptions {
  std::chrono::seconds timeout{10};  // connect, banner and each wait of the handshake
  // OpenSSH-format known-hosts file to check against; unset: the key is not checked.
  std::optional<std::filesystem::path> known_hosts;
};

class SshShellClient {
 public:
  // Connects and performs the key exchange; throws std::runtime_error naming the
  // endpoint and what failed.
  SshShellClient(const std::string& address, std::uint16_t port, SshClientOptions options = {});

  // "ssh-ed25519 AAAA..." that the server presented.
  std::string server_key() const;
  // libssh's verdict on the server's key against the known-hosts file.
  ssh_known_hosts_e known_host_state() const;
  // Records the server's key in the known-hosts file.
  void remember_host();

  // Password authentication; false when the server refused the password, throws when
  // the connection failed.
  bool login(const std::string& user, const std::string& password);
  // Opens the session channel, asks for a vt100 pty of 80x24 and a shell.
  void open_shell();
  // Asks for the command to run without a shell; true when the server accepted.
  bool request_exec(const std::string& command);

  void send(std::string_view text);
  // Reads until `text` has arrived; returns everything read up to and including it
  // (the rest is kept for the next call). Throws on time-out or end of the channel.
  std::string read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closed the channel or the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit);

  ssh_session session() const noexcept { return session_.get(); }

 private:
  std::string fail_text(const std::string& what) const;

  std::string endpoint_;
  SshSession session_;
  SshChannel channel_;
  std::string pending_;
};

}  // namespace devsim
