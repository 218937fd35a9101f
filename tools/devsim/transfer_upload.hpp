// The "transfer upload ..." commands of a first-generation controller: settings typed
// one per command (mode, data type, file name, server, path, login), then "start",
// which shows them and asks "(y/N)" before it reports the transfer. The device does
// not really send a file; it reports success, or the failure its faults name, or
// what is missing from the settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devsim/device.hpp"
#include "tools/devsim/reply.hpp"

namespace devsim {

// One session's transfer settings; a new session starts with none.
class TransferUpload {
 public:
  // The reply to a "transfer upload" line; nothing for any other line.
  std::optional<Reply> command(const Device& device, std::string_view line);

 private:
  Reply start(const Device& device) const;

  std::map<std::string, std::string, std::less<>> settings_;
};

}  // namespace devsim
