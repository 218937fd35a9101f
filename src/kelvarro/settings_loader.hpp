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
// a missing file is reported on standard error and ends the program (status 1).
// The settings warnings are shown on standard error as soon as the file is read (before
// any prompt) unless `show_warnings` is off; they are kept in Settings::warnings either way.
// The broker connection's TLS files and password are checked (the password asked for)
// when the file's role uses the broker: a run that exports or hands its work to
// workers, and every worker.
enum class SettingsRole { run, worker };
Settings load_settings(const std::string& path, Prompter& prompter, Logger& log, bool show_warnings = true,
                       SettingsRole role = SettingsRole::run);

}  // namespace kelvarro
