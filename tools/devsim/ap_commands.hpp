// The command line of a simulated access point: the replies to every command the
// poller's AP session and AP stages send (version banner, certificates, file
// listings, uploads, deletes, fsck, MD5 verification, DFS traces), built from the
// AP's ApData and showing its AP faults. Commands the AP does not know are left to
// the shell's generic reply.
//
// Output modifiers work on any of these commands: "| i REGEX" (also "| include")
// keeps the lines that REGEX finds something in; "| redirect ram:NAME" stores the
// output as a RAM file; "| redirect tftp://..." or "ftp://..." sends it away.
#pragma once

#include <optional>
#include <string_view>

#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/reply.hpp"

namespace devsim {

// The AP's reply to one command line (as received, without its line end); nothing
// for lines it does not handle, the empty line among them. Safe to call from
// several sessions of one AP at once: `data` guards its own changing state.
std::optional<Reply> ap_command(const Device& device, ApData& data, std::string_view line);

}  // namespace devsim
