// The shell of a simulated device: the login and enable dialogues of its kind, its
// commands and their outputs, and its faults. One call runs one client session.
#pragma once

#include "tools/devsim/conn.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/transcript.hpp"

namespace devsim {

// Runs one session of `device` on `conn` until the client leaves or the device ends
// it; records every command line in `transcript`. Over SSH the transport has already
// checked the password. Never throws: client misbehaviour ends the session.
void run_shell(Device& device, Conn& conn, Transcript& transcript, long session);

}  // namespace devsim
