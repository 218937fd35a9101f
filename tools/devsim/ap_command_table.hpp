// The command tables of a simulated AP, one per family of commands (information,
// files, flash check, DFS), and the pieces of output more than one family prints.
// ap_commands.cpp joins the tables; a handler sees one command line that matched its
// pattern whole, without any "| ..." output modifier.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/reply.hpp"

namespace devsim {

struct ApCall {
  const Device& device;
  ApData& data;
  const base::RegexMatch& args;  // groups of the matched pattern
};

// Nothing: the AP does not know the command after all (the shell answers it).
using ApHandler = std::optional<Reply> (*)(const ApCall&);

struct ApCommand {
  std::string_view pattern;  // must match the whole line
  ApHandler handler;
};

std::span<const ApCommand> ap_info_commands();
std::span<const ApCommand> ap_file_commands();
std::span<const ApCommand> ap_flash_check_commands();
std::span<const ApCommand> ap_dfs_commands();

// The name in the AP's prompt, which its outputs also use.
std::string ap_hostname(const Device& device);

// Outputs that "show tech" gathers from the other families.
std::string ap_version_text(const Device& device, const ApData& data);
std::string ap_file_systems_text(const ApData& data);

// The archive of the DFS traces in ram: (names holding "sbc") that the Tillo
// collection packs and "copy cores" sends: an uncompressed tar (tar_archive.hpp).
std::string dfs_trace_archive(const ApData& data);

// The reply with `output` and nothing else.
Reply ap_output(std::string output);

}  // namespace devsim
