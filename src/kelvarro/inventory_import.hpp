// Import of statically listed APs: the settings file's AP-List section and the CSV
// inventory exports named in its AP-CSV section. Imported APs are handed to the run,
// which queues them for the AP workers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kelvarro/ini_file.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

// The General keys `config` holds (ap_mode, ap_user, ap_pasw, ap_enable, the location
// filter) apply to every imported AP. Both add to `out`.
void import_ap_list(const IniFile& ini, const ConfigData& config, Logger& log, ImportedAps& out);
void import_ap_csv(const IniFile& ini, const ConfigData& config, Logger& log, ImportedAps& out);
// One CSV inventory export's text, read from `source` (named in errors); its first
// record is the header. Blank lines are skipped; a record that cannot be read (an
// unterminated quote) is one failed AP whose error names the file and line.
void parseaplistcsv(std::string_view text, const std::string& source, const ConfigData& config, Logger& log,
                    ImportedAps& out);

}  // namespace kelvarro
