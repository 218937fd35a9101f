// The message id under which a poll document is exported: the same on every send of
// the document, so a consumer can drop one that arrives twice after a reconnection,
// and different for every document of every run.
#pragma once

#include <string>

namespace kelvarro {

// "<run time> <path>", e.g. "2026-12-15T14-05-09.000042 ././data/2026/12/15/x.log".
// A message id holds at most 255 bytes: a longer one keeps the end of the path after
// "...", followed by "#" and a 64-bit digest of the whole path in hex, so ids of long
// paths that differ anywhere stay apart.
std::string export_message_id(const std::string& run_time, const std::string& path);

}  // namespace kelvarro
