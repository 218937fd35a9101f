// The "* <label>: <value>" lines that start-up and the run's banner print (as console
// lines, see base/console.hpp) to show what the run will do.
#pragma once

#include <string>

namespace kelvarro {

void print_setting(const std::string& label, const std::string& value);

}  // namespace kelvarro
