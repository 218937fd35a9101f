// Names that devices supply and the poller sends back in commands: file names from
// flash, RAM, core and crash listings, AP names from a controller's listing. A
// line-editing CLI acts on control characters (^U erases the line, backspace the
// character before), so a name holding one is never sent: the file or AP is skipped
// with an error line and counted. Threading: free functions, safe on every thread.
#pragma once

#include <string_view>

#include "kelvarro/result_sink.hpp"
#include "kelvarro/logger.hpp"

namespace kelvarro {

// The error keys of skipped names.
inline constexpr const char* kControlCharFile = "File name with control characters skipped";
inline constexpr const char* kControlCharName = "AP name with control characters skipped";

// Whether `name` may be sent back to the device. When it holds a control character,
// logs "<prefix>Error: <what> with control characters skipped - <name>" (control
// characters shown as "_") at critical level, counts one error line under
// kControlCharFile, and says no.
bool sendable_file_name(Logger& log, ResultSink& sink, std::string_view prefix, std::string_view what,
                        std::string_view name);

}  // namespace kelvarro
