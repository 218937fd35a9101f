// Mistakes in a settings file that do not stop a run but make it do something else
// than its writer meant: keys no part of the program reads (usually mistyped), sections
// the program ignores, and values read otherwise than they look ("on" in a key that
// is on only for yes, true, t or 1; "no" in a controller's active key).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelvarro/ini_file.hpp"

namespace kelvarro {

// One line per mistake, "<file>:<line>: <what>", in file order, each once. Keys of
// [DEFAULT] and the free names of [AP-List] and [AP-CSV] are not judged, nor are
// keys that another value of their section refers to with %(key)s.
std::vector<std::string> setting_warnings(const IniFile& ini);

// A file at `path` that holds a password (a value of a password key) and can be read by
// its group or by others: "<file> holds passwords and can be read by group or others
// (mode <mode>): ...". Nothing for any other file.
std::optional<std::string> readable_passwords_warning(const std::string& path, const IniFile& ini);

}  // namespace kelvarro
