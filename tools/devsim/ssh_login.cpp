// Server side of an SSH login; see ssh_login.hpp.
#include "tools/devsim/ssh_login.hpp"

#include <libssh/callbacks.h>

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the callbacks need; lives on ssh_login's stack, so the callbacks that
// point at it are taken off the session before ssh_login returns.
struct Login {
  Device* device = nullptr;
  int failures = 0;
  ssh_channel channel = nullptr;  // the one session channel allowed
  bool shell = false;
  std::optional<PtyRequest>* pty = nullptr;
  ssh_channel_callbacks_struct channel_callbacks{};
};

bool same(const char* received, const std::string& expected) {
  return received != nullptr && expected == received;
}

int on_password(ssh_session, const char* user, const char* password, void* data) {
  auto* login = static_cast<Login*>(data);
  Device& device = *login->device;
  device.password_attempts.fetch_add(1);
  if (!device.reject_password && same(user, device.user) && same(password, device.password))
    return SSH_AUTH_SUCCESS;
  ++login->failures;
  return SSH_AUTH_DENIED;
}

int on_pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* data) {
  auto* login = static_cast<Login*>(data);
  *login->pty = PtyRequest{term ? term : "", width, height};
  return 0;
}

int on_env(ssh_session, ssh_channel, const char*, const char*, void*) { return 0; }

int on_shell(ssh_session, ssh_channel, void* data) {
  static_cast<Login*>(data)->shell = true;
  return 0;
}

ssh_channel on_channel_open(ssh_session session, void* data) {
  auto* login = static_cast<Login*>(data);
  if (login->channel != nullptr) return nullptr;  // one shell per connection, as on the devices
  login->channel = ssh_channel_new(session);
  if (login->channel != nullptr) ssh_set_channel_callbacks(login->channel, &login->channel_callbacks);
  return login->channel;
}

// Once the shell runs, requests that still arrive (another channel, keep-alives) get
// libssh's default answer, a refusal; these callbacks point at no data.
ssh_server_callbacks_struct* refuse_all() {
  static ssh_server_callbacks_struct callbacks = [] {
    ssh_server_callbacks_struct c{};
    ssh_callbacks_init(&c);
    return c;
  }();
  return &callbacks;
}

// Adds the session to an event for the login and takes it out again, whatever way
// the login ends: the shell then reads with the session's own blocking calls.
class EventScope {
 public:
  explicit EventScope(ssh_session session) : session_(session), event_(ssh_event_new()) {
    if (event_ && ssh_event_add_session(event_.get(), session_) != SSH_OK) event_.reset();
  }
  ~EventScope() {
    if (event_) ssh_event_remove_session(event_.get(), session_);
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
  ssh_event get() const { return event_.get(); }

 private:
  ssh_session session_;
  SshEvent event_;
};

}  // namespace

std::unique_ptr<SshConn> ssh_login(SshSession& session, Device& device, const SshLoginLimits& limits,
                                   std::optional<PtyRequest>& pty) {
  auto deadline = Clock::now() + limits.total;
  ssh_session s = session.get();

  Login login;
  login.device = &device;
  login.pty = &pty;
  ssh_callbacks_init(&login.channel_callbacks);
  login.channel_callbacks.userdata = &login;
  login.channel_callbacks.channel_pty_request_function = on_pty;
  login.channel_callbacks.channel_env_request_function = on_env;
  login.channel_callbacks.channel_shell_request_function = on_shell;
  // exec and subsystem have no callback: libssh refuses them.

  ssh_server_callbacks_struct server{};
  ssh_callbacks_init(&server);
  server.userdata = &login;
  server.auth_password_function = on_password;
  server.channel_open_request_session_function = on_channel_open;
  ssh_set_server_callbacks(s, &server);
  ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD);

  auto finish = [&](bool ok) -> std::unique_ptr<SshConn> {
    SshChannel channel(login.channel);
    if (channel) ssh_remove_channel_callbacks(channel.get(), &login.channel_callbacks);
    ssh_set_server_callbacks(s, refuse_all());
    if (!ok) return nullptr;  // the channel goes before the session, which stays the caller's
    return std::make_unique<SshConn>(std::move(session), std::move(channel));
  };

  // Bounded by the session's time limit (set on accept), like every blocking call.
  if (ssh_handle_key_exchange(s) != SSH_OK) return finish(false);

  {
    EventScope event(s);
    if (!event.get()) return finish(false);
    while (!login.shell) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || login.failures >= limits.password_failures) return finish(false);
      if (ssh_event_dopoll(event.get(), static_cast<int>(left.count())) == SSH_ERROR) return finish(false);
      if (!ssh_is_connected(s)) return finish(false);
    }
  }
  return finish(true);
}

}  // namespace devsim
