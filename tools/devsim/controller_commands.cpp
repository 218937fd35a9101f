// Dispatch of controller commands by generation, and the helpers both share.
#include "tools/devsim/controller_commands.hpp"

#include "base/text.hpp"
#include "tools/devsim/device_time.hpp"

namespace devsim {

std::optional<Reply> controller_command(const Device& device, ControllerState& state,
                                        std::string_view line) {
  switch (device.kind) {
    case DeviceKind::Gen1Controller:
      return gen1_command(device, state, line);
    case DeviceKind::Gen2Controller:
      // Second-generation commands get no session state, so only the first generation can carry a
      // transfer setup from one command to the next.
      return gen2_command(device, line);
    default:
      return std::nullopt;
  }
}

std::string fill_in(std::string_view text, const Device& device) {
  const std::pair<std::string_view, std::string> values[] = {
      {"{name}", device.prompt},
      {"{model}", device.model},
      {"{serial}", device.serial},
      {"{version}", device.version},
      {"{address}", device.address},
      {"{uptime}", device.uptime},
      {"{clock}", text.find("{clock}") != std::string_view::npos ? clock_text() : ""},
      {"{ap_count}", std::to_string(device.listed_aps.size())},
  };
  std::string out(text);
  // The keys are replaced one after another in the text so far, so a value that itself holds a
  // later key is filled in too. Braced words not in the list stay as they are.
  for (const auto& [key, value] : values) out = base::replace_all(out, key, value);
  return out;
}

std::string normal_command(std::string_view line) {
  return base::join(base::split_words(line), " ");
}

}  // namespace devsim
