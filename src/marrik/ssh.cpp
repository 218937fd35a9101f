// SSH client over libssh; see ssh.hpp.
#include "marrik/ssh.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <climits>
#include <new>
#include <iostream>

#include "marrik/device_deadline.hpp"
#include "marrik/known_hosts_table.hpp"

namespace marrik {
namespace {

// Opens a password-authenticated libssh session with an interactive shell channel and moves raw
// bytes through it. The constructor does all the set-up in a fixed order: options, connect,
// host-key check, password, channel, terminal, shell; a failure at one step throws and skips the
// rest. Later calls share the session and channel through one owning struct, which close() swaps
// for an empty one, so receive then reports ended and send throws. The small deleters give
// libssh's C allocations an owner, so early returns release them.
struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct CharFree {
  void operator()(char* text) const { ssh_string_free_char(text); }
};

// The server's key as the known-hosts file records it; nothing when libssh cannot give it.
std::optional<HostKey> server_key(ssh_session s) {
  // libssh hands over ownership through the out parameter, so the raw pointer is wrapped as soon
  // as the call has succeeded; the exported base64 text below is treated the same way, with its
  // own deleter.
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK) return std::nullopt;
  std::unique_ptr<ssh_key_struct, KeyFree> key(raw);
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  char* raw_text = nullptr;
  if (!type || ssh_pki_export_pubkey_base64(key.get(), &raw_text) != SSH_OK) return std::nullopt;
  std::unique_ptr<char, CharFree> text(raw_text);
  return HostKey{type, text.get()};
}

bool init_ssh() {
  if (ssh_init() != SSH_OK) {
    std::cout << "Warning: SSH not available\n" << std::flush;
    return false;
  }
  return true;
}

// Set during static initialization, so ssh_init runs once at load; later calls to ssh_available()
// only read the stored result.
const bool ssh_ready = init_ssh();

}  // namespace

bool ssh_available() { return ssh_ready; }

// Owned by a member that exists before the constructor body runs, so a throw halfway through
// connecting still releases whatever was opened by then. Either handle may be null.
struct SshClient::Handles {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ~Handles() {
    // The channel belongs to the session, so it must be closed and freed before the session is.
    if (channel) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

SshClient::SshClient(const SshConnectOptions& o)
    : h_(std::make_unique<Handles>()), host_(o.host), peer_(o.host + ":" + std::to_string(o.port)) {
  auto where = [&] { return peer_; };
  // Builds the error for the caller to throw. libssh's message is read here, while the session
  // still exists; stack unwinding frees the session afterwards.
  auto fail = [&](const std::string& what) -> SshError {
    // A wait cut short by the device's deadline reports that, not what it broke.
    if (DeviceDeadline::passed()) throw DeadlinePassed();
    std::string detail = h_->session ? ssh_get_error(h_->session) : "";
    return SshError("SSH to " + where() + ": " + what + (detail.empty() ? "" : ": " + detail), peer_);
  };
  if (!o.host_keys) throw SshError("SSH to " + where() + ": no host-key check set", peer_);
  HostKeys& keys = *o.host_keys;
  if (!ssh_available()) throw SshError("SSH to " + where() + ": SSH not available", peer_);

  h_->session = ssh_new();
  if (!h_->session) throw SshError("SSH to " + where() + ": cannot create a session", peer_);
  ssh_session s = h_->session;
  int no = 0;
  // libssh reads this option through a pointer to unsigned int, hence the converted copy.
  unsigned int port = unsigned(o.port);
  const std::string& known = keys.path();
  // With no checking the file is not even read.
  const bool checked = keys.checked();
  // The same name serves the key-type lookup before connecting and the check after it, so both
  // refer to the same entries.
  const std::string name = known_hosts_name(o.host, o.port);
  ssh_options_set(s, SSH_OPTIONS_HOST, o.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, o.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);  // the user's ssh config must not change us
  // Host keys are checked against the in-memory table of the HostKeys, never by libssh,
  // which would parse the whole file for every connection.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // The key exchange prefers the key types recorded for the host, so that a host with
  // several keys presents the one on record.
  if (checked) {
    auto types = keys.key_types(name);
    // With no types on record the option is left alone and libssh offers its default algorithms.
    if (!types.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, preferred_host_key_algorithms(types).c_str());
  }
  ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &no);
  ssh_options_set(s, SSH_OPTIONS_KBDINT_AUTH, &no);
  ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no);
  // Command lines are small and answered at once: do not hold them for coalescing.
  int yes = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
  // One limit covers connect and banner; take the larger so neither is cut short.
  std::optional<std::chrono::seconds> limit = o.connect_limit;
  if (o.banner_limit && (!limit || *o.banner_limit > *limit)) limit = o.banner_limit;
  if (auto d = DeviceDeadline::current()) {
    // Rounded up to whole seconds, so 300 ms left becomes 1 s instead of 0; only a deadline
    // already reached gives 0 or less and throws before connecting.
    auto left = std::chrono::ceil<std::chrono::seconds>(*d - DeviceDeadline::Clock::now());
    if (left.count() <= 0) throw DeadlinePassed();
    // The device's deadline can only shorten the limit. With connect 10 s and banner 15 s the
    // limit is 15 s; with 4.2 s left on the device it becomes 5 s.
    if (!limit || left < *limit) limit = left;
  }
  if (limit) {
    long secs = long(limit->count());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &secs);
  }

  if (ssh_connect(s) != SSH_OK) throw fail("connection failed");

  // This must stay between the connection, which makes the server's key available, and
  // authentication, so that a refused host never receives the password.
  if (checked) {
    auto key = server_key(s);
    if (!key) throw fail("cannot check the host key");
    KnownHostsFile::Outcome outcome;
    try {
      outcome = keys.check(name, *key);
    } catch (const KnownHostsReadError& e) {
      throw SshError("SSH to " + where() + ": cannot check the host key: " + e.what(), peer_);
    } catch (const KnownHostsWriteError& e) {
      throw SshError("SSH to " + where() + ": cannot record the host key in " + known + ": " + e.what(), peer_);
    }
    switch (outcome) {
      case KnownHostsFile::Outcome::known:
      case KnownHostsFile::Outcome::recorded:
        break;
      case KnownHostsFile::Outcome::changed:
        throw SshError("SSH to " + where() + ": the host key of " + o.host + " has changed (known hosts file " +
                           known + "); connection refused",
                       peer_);
      case KnownHostsFile::Outcome::revoked:
        throw SshError("SSH to " + where() + ": the host key of " + o.host + " is revoked (known hosts file " +
                           known + "); connection refused",
                       peer_);
      case KnownHostsFile::Outcome::unknown:
        throw SshError("SSH to " + where() + ": the host key of " + o.host + " is not known (known hosts file " +
                           known + ") and ssh_host_key_policy is strict; connection refused: add the host's key to " +
                           known + " (for example with one run under ssh_host_key_policy = accept-new), or use "
                           "accept-new",
                       peer_);
    }
  }

  // The null user name makes libssh use the one set in the options. Any result but full success
  // fails, including partial success, where the server wants a further method.
  if (ssh_userauth_password(s, nullptr, o.password.c_str()) != SSH_AUTH_SUCCESS)
    throw fail("authentication failed");

  // Stored in the handles at once, so a failure in the steps below still frees it. The terminal is
  // requested before the shell because the shell is started on it.
  h_->channel = ssh_channel_new(s);
  if (!h_->channel) throw fail("cannot create a channel");
  if (ssh_channel_open_session(h_->channel) != SSH_OK) throw fail("cannot open a channel");
  if (ssh_channel_request_pty_size(h_->channel, "vt100", 80, 24) != SSH_OK) throw fail("pty request refused");
  if (ssh_channel_request_shell(h_->channel) != SSH_OK) throw fail("shell request refused");
}

// Defined here because destroying the owning pointer needs the complete Handles type, which the
// header only declares.
SshClient::~SshClient() = default;

Transport::Received SshClient::receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) {
  if (closed()) return {Received::Status::ended, {}};
  int limit_ms = -1;  // libssh: wait without end
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // A deadline already past is clamped to 0, which takes what is there without waiting; a
    // negative value would mean waiting without end. 0.4 ms left rounds up to 1.
    limit_ms = int(std::clamp<long long>(left.count(), 0, INT_MAX));
  }
  std::string buf(max_bytes, '\0');
  // The 0 before the limit selects the channel's standard output, not its error stream.
  int n = ssh_channel_read_timeout(h_->channel, buf.data(), uint32_t(max_bytes), 0, limit_ms);
  if (n == SSH_ERROR)
    throw SshError("SSH to " + host_ + ": receive failed: " + ssh_get_error(h_->session), peer_);
  // Zero bytes can mean a timeout or the end of the stream, so the channel's state is asked again
  // to tell them apart.
  if (n == 0) {
    if (closed()) return {Received::Status::ended, {}};
    return {Received::Status::expired, {}};
  }
  buf.resize(std::size_t(n));
  return {Received::Status::data, std::move(buf)};
}

void SshClient::throw_ended() const { throw SshError("SSH to " + host_ + ": the channel was closed", peer_); }

void SshClient::throw_timeout(std::chrono::milliseconds limit) const {
  throw SshTimeout("SSH to " + host_ + ": timed out after " + std::to_string(limit.count() / 1000.0) +
                       " s waiting for data",
                   peer_);
}

void SshClient::send(std::string_view text) {
  if (!h_ || !h_->channel) throw SshError("SSH to " + host_ + ": send failed: the channel is closed", peer_);
  std::size_t done = 0;
  // One write may accept only part of the text, so the loop continues from the first unsent byte;
  // empty text sends nothing.
  while (done < text.size()) {
    int n = ssh_channel_write(h_->channel, text.data() + done, uint32_t(text.size() - done));
    if (n == SSH_ERROR)
      throw SshError("SSH to " + host_ + ": send failed: " + ssh_get_error(h_->session), peer_);
    done += std::size_t(n);
  }
}

bool SshClient::closed() const {
  // The pointer tests come first, as after close() either the struct or its channel is null.
  return !h_ || !h_->channel || ssh_channel_is_closed(h_->channel) || ssh_channel_is_eof(h_->channel);
}

std::string SshClient::describe() const {
  if (!h_ || !h_->session) return "<SSH session closed>";
  const char* cipher = ssh_get_cipher_out(h_->session);
  bool active = h_->channel && ssh_channel_is_open(h_->channel) && !ssh_channel_is_eof(h_->channel);
  return std::string("<SSH session ") + host_ + " (cipher " + (cipher ? cipher : "none") + ") " +
         (active ? "active" : "inactive") + ">";
}

void SshClient::close() noexcept {
  // Handles' destructor frees both handles; a failed allocation of the empty
  // replacement must not escape a noexcept close, so the old handles go first.
  h_.reset();
  // If this allocation fails the pointer stays null, which is why the other methods test it before
  // using a handle.
  h_ = std::unique_ptr<Handles>(new (std::nothrow) Handles);
}

}  // namespace marrik
