// See setting_line.hpp.
#include "kelvarro/setting_line.hpp"

#include <iostream>

#include "base/text.hpp"

namespace kelvarro {

void print_setting(const std::string& label, const std::string& value) {
  std::cout << "* " << base::pad_right(label, 30) << ": " << value << "\n" << std::flush;
}

}  // namespace kelvarro
