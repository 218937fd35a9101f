// Owners of the libssh handles the lab uses: each frees its handle when dropped,
// moves but never copies. A handle belongs to the thread that uses it; libssh lets
// different handles be used from different threads at once.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <memory>

namespace devsim {

namespace detail {
struct SshBindFree {
  void operator()(ssh_bind b) const noexcept { ssh_bind_free(b); }
};
struct SshSessionFree {
  // Disconnecting first sends the peer a proper goodbye when the connection is still up.
  void operator()(ssh_session s) const noexcept {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
struct SshChannelFree {
  void operator()(ssh_channel c) const noexcept { ssh_channel_free(c); }
};
struct SshKeyFree {
  void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
struct SshEventFree {
  void operator()(ssh_event e) const noexcept { ssh_event_free(e); }
};
}  // namespace detail

using SshBind = std::unique_ptr<std::remove_pointer_t<ssh_bind>, detail::SshBindFree>;
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, detail::SshSessionFree>;
using SshChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, detail::SshChannelFree>;
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, detail::SshKeyFree>;
using SshEvent = std::unique_ptr<std::remove_pointer_t<ssh_event>, detail::SshEventFree>;

}  // namespace devsim
