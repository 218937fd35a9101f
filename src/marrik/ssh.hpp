// The SSH side of the CLI transport, over libssh: password authentication only (no
// agent, no key files), host keys checked against an OpenSSH-format known-hosts file
// that persists between runs under a process-wide policy (by default a new host is
// recorded and a changed key fails), and an interactive shell channel with a vt100
// 80x24 pseudo-terminal. The client is a Transport: it moves the channel's bytes, and
// a Channel above it decodes them. A client belongs to the one thread that opened it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "marrik/device_error.hpp"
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

// The known-hosts file used by every SSH connection of the process ("known_hosts" in
// the working folder unless set). It is read into memory by the first connection that
// checks a key, and again after each call of set_known_hosts_file; new hosts are
// appended to it and to the table in memory together.
void set_known_hosts_file(const std::string& path);
std::string known_hosts_file();

// What a connection does with the server's host key, for every SSH connection of the
// process (AcceptNew unless set):
// - AcceptNew: a host missing from the known-hosts file is recorded there; a host whose
//   key differs from the recorded ones (or is marked @revoked for it) is refused.
// - Strict: only a host whose recorded key matches is accepted; a host missing from the
//   file is refused as well, and nothing is written.
// - Off: any key is accepted; the file is neither read nor written.
enum class HostKeyPolicy { AcceptNew, Strict, Off };
void set_host_key_policy(HostKeyPolicy policy);
HostKeyPolicy host_key_policy();

struct SshConnectOptions {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;
  // Time allowed for the TCP connection and for the server's version banner and key
  // exchange; absent leaves the library's default.
  std::optional<std::chrono::seconds> connect_limit{};
  std::optional<std::chrono::seconds> banner_limit{};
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
