// A device's SSH bind and host key; see ssh_endpoint.hpp.
#include "tools/devsim/ssh_endpoint.hpp"

#include "tools/devsim/host_keys.hpp"
#include "tools/devsim/lab_error.hpp"

namespace devsim {

SshEndpoint::SshEndpoint(std::string device, SshKey host_key) : device_(std::move(device)) {
  replace_key(std::move(host_key));
}

SshBind SshEndpoint::make_bind(SshKey host_key) const {
  SshBind bind(ssh_bind_new());
  if (!bind) throw LabError(device_, "cannot create an SSH bind");
  // The lab's devices are defined by the fleet alone, never by the machine's
  // libssh server configuration.
  bool process_config = false;
  ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config);
  // The bind takes ownership of the key when this succeeds.
  if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, host_key.get()) != SSH_OK)
    throw LabError(device_, std::string("cannot use the host key: ") + ssh_get_error(bind.get()));
  host_key.release();
  return bind;
}

void SshEndpoint::replace_key(SshKey host_key) {
  std::string text = public_key_text(host_key.get());
  SshBind bind = make_bind(std::move(host_key));
  std::lock_guard lock(mutex_);
  bind_ = std::move(bind);
  public_key_ = std::move(text);
}

std::string SshEndpoint::public_key() const {
  std::lock_guard lock(mutex_);
  return public_key_;
}

SshSession SshEndpoint::accept(Socket socket, std::chrono::seconds wait_limit) {
  SshSession session(ssh_new());
  if (!session) return {};
  long seconds = wait_limit.count();
  ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &seconds);
  int rc;
  {
    std::lock_guard lock(mutex_);
    rc = ssh_bind_accept_fd(bind_.get(), session.get(), socket.get());
  }
  // Whether libssh adopted the descriptor decides who closes it; it must be closed
  // exactly once.
  if (ssh_get_fd(session.get()) == socket.get()) socket.release();
  if (rc != SSH_OK) return {};
  return session;
}

}  // namespace devsim
