// Removal of ANSI control sequences from device text, for file names that APs print
// with terminal colours around them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelvarro {

// The text without its ANSI control sequences: an introducer (the C1 character U+009B,
// or ESC followed by "["), any parameter characters 0x30-0x3F, any intermediate
// characters 0x20-0x2F and one final character 0x40-0x7E. Sequences are removed left
// to right; everything else, an unfinished sequence included, stays as it is.
std::string escape_ansi(std::string_view text);

}  // namespace kelvarro
