// The keys of the settings file: where each is read and how its value is read. The
// readers of the settings take their key lists from here, and the warnings about keys
// nobody reads and values read otherwise than they look are drawn from the same table.
#pragma once

#include <span>
#include <string_view>

namespace kelvarro {

// Where a key is read. General keys count in every section whose name contains
// "General"; controller keys in every section whose name contains "WLC-"; the
// controller sections fall back on [General] for the keys read in both.
enum class KeyPlace { General, Controller, GeneralAndController, DataExport, Distribution };

// How a value is read.
enum class KeyReading {
  Text,
  Number,
  OnOff,      // 1, yes, true, on / 0, no, false, off; anything else is an error
  YesNoWord,  // on only for yes, true, t or 1; every other text is off
  Active,     // a controller is off only for an empty value
};

struct SettingKey {
  std::string_view name;  // lower case, as the INI reader keeps keys
  KeyPlace place;
  KeyReading reading;
};

std::span<const SettingKey> setting_keys();
// The key of that lower-case name; null for a key no reader knows.
const SettingKey* find_setting_key(std::string_view name);
// Whether a key of that place is read in a section of the given kind.
bool read_in_general(KeyPlace place);
bool read_in_controller(KeyPlace place);

}  // namespace kelvarro
