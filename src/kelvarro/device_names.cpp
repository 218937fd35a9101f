// Device-supplied names sent back in commands; see device_names.hpp.
#include "kelvarro/device_names.hpp"

#include <string>

#include "base/text.hpp"

namespace kelvarro {

// One scan decides: a name without control characters returns before anything is logged or
// counted, while a refused one is counted under the same key whatever prefix and what say.
bool sendable_file_name(Logger& log, ResultSink& sink, std::string_view prefix, std::string_view what,
                        std::string_view name) {
  if (!base::has_control_char(name)) return true;
  log.critical(std::string(prefix) + "Error: " + std::string(what) + " with control characters skipped - " +
               base::replace_control_chars(name));
  sink.error(kControlCharFile);
  return false;
}

}  // namespace kelvarro
