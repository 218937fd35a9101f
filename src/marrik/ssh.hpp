// The SSH side of the CLI transport, over libssh: password authentication only (no
// agent, no key files), host keys checked against an OpenSSH-format known-hosts file
// that persists between runs (a new host is recorded, a changed key fails), and an
// interactive shell channel with a vt100 80x24 pseudo-terminal. A client belongs to
// the one thread that opened it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "marrik/utf8_decoder.hpp"

namespace marrik {

// Connection, authentication, host-key and channel failures; the text names the host.
class SshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
// the working folder unless set).
void set_known_hosts_file(const std::string& path);
std::string known_hosts_file();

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

class SshClient {
 public:
  // Connects, checks the host key, authenticates and opens the shell channel.
  explicit SshClient(const SshConnectOptions& options);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // The receive time limit of the channel.
  void set_receive_limit(std::chrono::milliseconds limit) { receive_limit_ = limit; }
  // Receives up to max_bytes and returns them decoded; "" once the channel is closed.
  // Throws SshTimeout when nothing arrived within the receive limit.
  std::string recv(std::size_t max_bytes);
  void send(std::string_view text);
  bool closed() const;
  // A short description of the connection for debug lines: cipher and whether it is active.
  std::string describe() const;
  void close();
  const std::string& host() const { return host_; }

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::string host_;
  std::chrono::milliseconds receive_limit_{15000};
  Utf8Decoder decoder_;
};

}  // namespace marrik
