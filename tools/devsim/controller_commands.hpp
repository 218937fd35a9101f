// The commands the simulated controllers know beyond the shell's own (login, enable,
// paging): system information, version, certificate, AP listing, crash files,
// transfer uploads and a few canned outputs for the commands of the packaged command
// lists. Anything else gets the device's default reply from the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/devsim/device.hpp"
#include "tools/devsim/reply.hpp"
#include "tools/devsim/transfer_upload.hpp"

namespace devsim {

// What a controller's CLI remembers during one session.
struct ControllerState {
  TransferUpload transfer;
};

// `line` is the command line as received; tables match its normal_command form.
std::optional<Reply> controller_command(const Device& device, ControllerState& state,
                                        std::string_view line);

std::optional<Reply> gen1_command(const Device& device, ControllerState& state,
                                  std::string_view line);
std::optional<Reply> gen2_command(const Device& device, std::string_view line);

// A canned output with the device's own values put in: {name}, {model}, {serial},
// {version}, {address}, {uptime}, {clock}, {ap_count}.
std::string fill_in(std::string_view text, const Device& device);

// The command as the device matches it: words separated by single blanks.
std::string normal_command(std::string_view line);

}  // namespace devsim
