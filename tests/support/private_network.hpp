// Moves the calling test program into a network namespace of its own, so the device lab
// can listen on ports 22 and 23 of its 127.x.y.z addresses for any user, whatever the
// host itself serves on those ports, and so no test reaches the host's network.
#pragma once

namespace testsupport {

// Enters a new network namespace: directly when the process may (root), otherwise as
// root of a new user namespace that owns it, with this user's uid and gid mapped to 0.
// Then brings loopback up and gives it the default IPv4 route, so that "self" (the
// address of the default route's interface) is 127.0.0.1, where the lab and any
// server a test starts are reached.
//
// Must be called while the process is still single-threaded (the kernel refuses a new
// user namespace otherwise); child processes started later share the namespace.
// Throws std::runtime_error saying what failed and why.
void enter_private_network();

}  // namespace testsupport
