// Whole files for what must survive a crash or a full disk (the MD5 database, the run
// report): written from empty and flushed to disk before anything relies on them.
// Every failure names its step and the system's reason.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvarro {

// A failed step of a file read or write ("create", "write", "flush" ...), with the
// system's reason.
struct FileFailure : std::runtime_error {
  explicit FileFailure(const std::string& step);
};

std::string read_whole(const std::string& path);
// Writes `text` to `path` from empty and flushes it to disk before returning.
void write_durably(const std::string& path, const std::string& text);

}  // namespace kelvarro
