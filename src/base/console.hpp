// Lines shown to the user by code that runs on many threads at once: each line is
// written whole through the console writer, so lines of different workers never mix
// within a line and never break into the status line.
//
// Where the informational lines go is one switch for the whole process: standard
// output by default, or a destination the program installs (a quiet run hands them to
// its log). Error lines always go to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace base {

// Writes text (secrets masked, control characters replaced) and a line end to
// standard output, or hands the masked text, without line end, to the destination
// set with set_line_destination.
void print_line(std::string_view text);

// Where print_line sends its lines from now on; an empty function restores standard
// output. The destination is called from any thread that prints, with no console lock
// held, so it may itself write to the console.
using LineDestination = std::function<void(std::string_view line)>;
void set_line_destination(LineDestination destination);

// Writes text (secrets masked, control characters replaced) and a line end to
// standard error; for errors, which no destination switch hides.
void print_error_line(std::string_view text);

}  // namespace base
