// One device's SSH identity on the server side: a libssh bind holding the device's
// host key. The lab accepts TCP connections itself and hands each one here to become
// a libssh server session. Connection threads call accept() concurrently while
// rotate requests may swap the key; a mutex serialises both (accept() only copies
// the key into the session, the slow key exchange happens later without the lock).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "tools/devsim/socket.hpp"
#include "tools/devsim/ssh_handles.hpp"

namespace devsim {

class SshEndpoint {
 public:
  SshEndpoint(std::string device, SshKey host_key);

  // Makes a server session on the accepted socket; the session owns the socket from
  // then on. `wait_limit` bounds every wait of the handshake (the client's banner, its
  // key exchange packets, its login messages). Returns an empty session, with the
  // socket closed, when libssh refuses it.
  SshSession accept(Socket socket, std::chrono::seconds wait_limit);

  // Later connections present this key; live ones keep theirs.
  void replace_key(SshKey host_key);
  // "ssh-ed25519 AAAA..." of the key presented now.
  std::string public_key() const;

 private:
  SshBind make_bind(SshKey host_key) const;

  std::string device_;
  mutable std::mutex mutex_;
  SshBind bind_;
  std::string public_key_;
};

}  // namespace devsim
