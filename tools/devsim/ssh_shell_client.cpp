// libssh shell client for tests and benchmarks; see ssh_shell_client.hpp.
#include "tools/devsim/ssh_shell_client.hpp"

#include <stdexcept>

#include "tools/devsim/host_keys.hpp"
#include "tools/devsim/socket.hpp"

namespace devsim {

namespace {
using Clock = std::chrono::steady_clock;
}

// Every error built here carries the endpoint and, while there is a session, libssh's latest error
// text, so it has to be called before another libssh call on the session can replace that text.
std::string SshShellClient::fail_text(const std::string& what) const {
  return "ssh client: " + endpoint_ + ": " + what + (session_ ? std::string(": ") + ssh_get_error(session_.get()) : "");
}

// endpoint_ is set before the body runs because fail_text() reads it. A throw from the body still
// frees the session, since session_ is already built by then.
SshShellClient::SshShellClient(const std::string& address, std::uint16_t port, SshClientOptions options)
    : endpoint_(endpoint_text(address, port)), session_(ssh_new()) {
  if (!session_) throw std::runtime_error("ssh client: out of memory");
  ssh_session s = session_.get();
  // libssh reads the port through a pointer to unsigned int and the timeout through a pointer to
  // long, so both are copied into variables of exactly those types.
  unsigned int port_number = port;
  long timeout = options.timeout.count();
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_HOST, address.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_number);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // Only what the test says counts: no ~/.ssh/config, no agent, no key files.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Without it every small write of a dialogue can sit out a delayed ACK (~40 ms).
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  if (options.known_hosts) {
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, options.known_hosts->c_str());
    // The machine-wide file must not speak for the lab's addresses either.
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, options.known_hosts->c_str());
  }
  if (ssh_connect(s) != SSH_OK) throw std::runtime_error(fail_text("cannot connect"));
}

// Gives an empty string, not an exception, when there is no key to fetch. The key libssh hands out
// belongs to the caller, so SshKey frees it.
std::string SshShellClient::server_key() const {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session_.get(), &raw) != SSH_OK) return {};
  SshKey key(raw);
  return public_key_text(key.get());
}

// The verdict is only reported: neither the constructor nor login() asks for it, so the test
// decides what an unknown or changed key means.
ssh_known_hosts_e SshShellClient::known_host_state() const { return ssh_session_is_known_server(session_.get()); }

void SshShellClient::remember_host() {
  if (ssh_session_update_known_hosts(session_.get()) != SSH_OK)
    throw std::runtime_error(fail_text("cannot record the host key"));
}

// The user goes in as a session option, which is why the call below passes a null name. A partial
// success counts as refused, because the password alone did not log the client in.
bool SshShellClient::login(const std::string& user, const std::string& password) {
  ssh_options_set(session_.get(), SSH_OPTIONS_USER, user.c_str());
  int rc = ssh_userauth_password(session_.get(), nullptr, password.c_str());
  if (rc == SSH_AUTH_SUCCESS) return true;
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return false;
  throw std::runtime_error(fail_text("password authentication failed"));
}

// Call after a successful login(). The pty is asked for before the shell because ssh_login() stops
// handling requests once the shell request arrives.
void SshShellClient::open_shell() {
  channel_.reset(ssh_channel_new(session_.get()));
  if (!channel_) throw std::runtime_error(fail_text("cannot make a channel"));
  if (ssh_channel_open_session(channel_.get()) != SSH_OK) throw std::runtime_error(fail_text("cannot open a channel"));
  if (ssh_channel_request_pty_size(channel_.get(), "vt100", 80, 24) != SSH_OK)
    throw std::runtime_error(fail_text("pty refused"));
  if (ssh_channel_request_shell(channel_.get()) != SSH_OK) throw std::runtime_error(fail_text("shell refused"));
}

// A device allows one session channel per connection, so open_shell() after this, or a second
// call, throws at the channel open. False covers any failure of the exec request itself.
bool SshShellClient::request_exec(const std::string& command) {
  channel_.reset(ssh_channel_new(session_.get()));
  if (!channel_) throw std::runtime_error(fail_text("cannot make a channel"));
  if (ssh_channel_open_session(channel_.get()) != SSH_OK) throw std::runtime_error(fail_text("cannot open a channel"));
  return ssh_channel_request_exec(channel_.get(), command.c_str()) == SSH_OK;
}

void SshShellClient::send(std::string_view text) {
  if (!channel_ || ssh_channel_write(channel_.get(), text.data(), static_cast<std::uint32_t>(text.size())) !=
                       static_cast<int>(text.size()))
    throw std::runtime_error(fail_text("cannot send"));
}

std::string SshShellClient::read_until(std::string_view text, std::chrono::milliseconds limit) {
  if (!channel_) throw std::runtime_error(fail_text("no shell"));
  auto deadline = Clock::now() + limit;
  // Bytes left by the previous call are searched first, so text already received is found even
  // with a limit of zero. When this call throws, they survive only in the exception's message.
  std::string received = std::exchange(pending_, {});
  char buffer[4096];
  for (;;) {
    // The whole text is searched after each read, since a match may straddle two reads. Waiting
    // for "#" with "ab#cd" received returns "ab#" and keeps "cd".
    if (auto at = received.find(text); at != std::string::npos) {
      pending_ = received.substr(at + text.size());
      received.resize(at + text.size());
      return received;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a millisecond left rounds down to 0 and counts as expired; a negative timeout
    // would make libssh wait without limit.
    if (left <= 0)
      throw std::runtime_error(fail_text("no \"" + std::string(text) + "\" in time; received: " + received));
    // A result of 0 on a channel still open means only that nothing came in time, and the loop
    // goes back to the deadline check.
    int n = ssh_channel_read_timeout(channel_.get(), buffer, sizeof buffer, 0, static_cast<int>(left));
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 || ssh_channel_is_eof(channel_.get()) || ssh_channel_is_closed(channel_.get())) {
      throw std::runtime_error(fail_text("channel closed before \"" + std::string(text) + "\"; received: " + received));
    }
  }
}

// Output that arrives meanwhile is dropped, so a later read_until() will not see it. Without a
// channel the answer is true, but a limit of zero gives false without looking.
bool SshShellClient::closed_within(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    if (!channel_ || ssh_channel_is_eof(channel_.get()) || ssh_channel_is_closed(channel_.get()) ||
        !ssh_is_connected(session_.get()))
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Reading lets libssh process the peer's close and empties buffered output, which would
    // otherwise hide the end of the stream.
    if (ssh_channel_read_timeout(channel_.get(), buffer, sizeof buffer, 0, static_cast<int>(std::max<long long>(left, 1))) < 0)
      return true;
  }
  return false;
}

}  // namespace devsim
