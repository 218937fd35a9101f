// The SSH side of the CLI transport, over libssh: password authentication only (no
// agent, no key files), host keys checked under the HostKeys the caller gives each
// connection (its policy and OpenSSH-format known-hosts file), and an interactive shell
// channel with a vt100 80x24 pseudo-terminal. The client is a Transport: it moves the
// channel's bytes, and a Channel above it decodes them. A client belongs to the one
// thread that opened it; its HostKeys may be shared with other threads' connections.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "marrik/device_error.hpp"
#include "marrik/host_keys.hpp"
#include "marrik/transport.hpp"

namespace marrik {

// Connection, authentication, host-key and channel failures; the text names the host.
class SshError : public DeviceError {
 public:
  SshError(const std::string& what_failed, const std::string& peer) : DeviceError(what_failed, peer, "ssh") {}
};

// A receive that waited its whole time limit without data.
class SshTimeout : public SshError {
 public:
  using SshError::SshError;
};

// On when the SSH layer can be used; when not, "Warning: SSH not available" is printed
// once when the library loads and every SSH connection fails.
bool ssh_available();

struct SshConnectOptions {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;
  // Time allowed for the TCP connection and for the server's version banner and key
  // exchange; absent leaves the library's default.
  std::optional<std::chrono::seconds> connect_limit{};
  std::optional<std::chrono::seconds> banner_limit{};
  // The host-key check; a connection without one is refused before it connects, so
  // that no key is ever taken unchecked by omission.
  std::shared_ptr<HostKeys> host_keys{};
};

class SshClient : public Transport {
 public:
  // Connects, checks the host key, authenticates and opens the shell channel.
  explicit SshClient(const SshConnectOptions& options);
  ~SshClient() override;
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Receives up to max_bytes as they came; ended once the channel is closed.
  Received receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) override;
  void send(std::string_view text) override;
  bool closed() const override;
  // A short description of the connection for debug lines: cipher and whether it is active.
  std::string describe() const override;
  void close() noexcept override;
  std::string name() const override { return "ssh"; }
  std::string peer() const override { return peer_; }
  [[noreturn]] void throw_ended() const override;
  // SshTimeout.
  [[noreturn]] void throw_timeout(std::chrono::milliseconds limit) const override;
  const std::string& host() const { return host_; }

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::string host_;
  std::string peer_;
};

}  // namespace marrik
