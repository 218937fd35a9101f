// See setting_line.hpp.
#include "kelvarro/setting_line.hpp"

#include "base/console.hpp"
#include "base/text.hpp"

namespace kelvarro {

// Pads the label to 30 characters, so values after labels up to that length line up.
void print_setting(const std::string& label, const std::string& value) {
  base::print_line("* " + base::pad_right(label, 30) + ": " + value);
}

}  // namespace kelvarro
