// The file lines of an AP's "dir flash:" and "dir ram:" listings. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvarro {

// The file name a listing line names: its last word, for a line of more than seven
// words (headers, totals and blank lines have fewer). Words are cut at runs of white
// space.
std::optional<std::string> dir_file_name(std::string_view line);

}  // namespace kelvarro
