// Lines printed on standard output by code that runs on many threads at once: each
// line is written whole, so lines of different workers never mix within a line.
#pragma once

#include <string_view>

namespace base {

// Writes text (secrets masked) and a line end to standard output, flushed, under one
// process-wide lock.
void print_line(std::string_view text);

}  // namespace base
