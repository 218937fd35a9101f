// Serving a connection that a fault makes stall below the shell: the device accepted
// the TCP connection but the protocol never gets going. Runs on the connection's
// worker thread until the client goes away or the lab shuts the socket down; it has no
// time limit of its own, so only the client's limits can end the wait.
#pragma once

#include "tools/devsim/faults.hpp"

namespace devsim {

// Whether the fault applies to a connection of this transport.
bool stalls(Stall stall, bool ssh);

// Serves the stalled connection on `fd` (not taken over): SshBanner reads and drops
// whatever arrives and writes nothing; SshKeyExchange writes its version line first;
// TelnetOptionFlood writes option requests for as long as the socket takes them and
// reads nothing.
void serve_stalled(Stall stall, int fd);

}  // namespace devsim
