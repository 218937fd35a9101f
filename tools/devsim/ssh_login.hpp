// What happens on a device's SSH connection before its shell runs: key exchange,
// password authentication against the device's credentials, the session channel and
// its pty and shell requests. exec and subsystem requests are refused: the devices
// offer an interactive CLI only. Runs on the connection's own thread; every wait is
// bounded, so a silent or misbehaving client costs a thread for a limited time only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/devsim/device.hpp"
#include "tools/devsim/ssh_conn.hpp"

namespace devsim {

// What the client asked for in its pty request.
struct PtyRequest {
  std::string term;
  int columns = 0;
  int rows = 0;
};

struct SshLoginLimits {
  std::chrono::seconds total{60};  // from accept to the shell request
  int password_failures = 3;       // the connection ends after this many wrong passwords
};

// Returns the shell connection, which then owns the session; or nullptr when the
// client failed, left or ran out of time, in which case `session` stays the caller's. Every password
// received is counted in device.password_attempts; `pty` receives the pty request.
std::unique_ptr<SshConn> ssh_login(SshSession& session, Device& device, const SshLoginLimits& limits,
                                   std::optional<PtyRequest>& pty);

}  // namespace devsim
