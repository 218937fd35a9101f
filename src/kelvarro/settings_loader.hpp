// The settings loader: turns a settings file into the run's Settings value. It reads
// the General sections into the settings map, one controller record per controller
// section (asking for credentials the file leaves out), the APs the file lists itself
// and the export settings, then derives the typed run settings.
#pragma once

#include <string>

#include "kelvarro/logger.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

// Throws StartupError for a file it cannot read or a value that could never work;
// a missing file is reported on standard output and ends the program (status 1).
Settings load_settings(const std::string& path, Prompter& prompter, Logger& log);

}  // namespace kelvarro
