// The program's reading of a yes/no word, shared by the command-line feature
// overrides and the settings reader so both accept exactly the same words.
#pragma once

#include <string_view>

namespace kelvarro {

// On exactly for "yes", "true", "t" and "1" in any letter case; every other text,
// including "on", "y" and the empty text, is off. Never fails.
bool str2bool(std::string_view text);

}  // namespace kelvarro
