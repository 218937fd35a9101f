// Whole files for what must survive a crash or a full disk (the MD5 database, its JSON
// report, the run report): written from empty and flushed to disk before anything
// relies on them. Every failure names its step and the system's reason.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvarro {

// A failed step of a file read or write ("create", "write", "flush" ...), with the
// system's reason.
struct FileFailure : std::runtime_error {
  explicit FileFailure(const std::string& step);
};

std::string read_whole(const std::string& path);
// Writes `text` to `path` from empty and flushes it to disk before returning. A file it
// creates gets the mode of file_modes.hpp.
void write_durably(const std::string& path, const std::string& text);

// Puts `text` in place as the file at `path`, whole or not at all: written to
// "<path>.tmp<pid>" and flushed, the old file made the backup "<path>.bkp" when
// `backup` is on (a hard link, so `path` never goes missing), then renamed into place.
// A process killed at any moment leaves the old file or the new one. The temporary
// files that killed saves left beside it are removed first: those of `path` and its
// backup, and with `siblings_ending` those of any file whose name ends so (reports
// named by their run's time). Throws FileFailure; `path` is then as it was.
void install_durably(const std::string& path, const std::string& text, bool backup = false,
                     std::string_view siblings_ending = {});

}  // namespace kelvarro
