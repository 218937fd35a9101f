// The INI reader: any text parses or throws IniError, and every section and key it
// reports can be read back through each accessor (which may throw IniError for a
// value that cannot be read as asked, never anything else). The settings warnings
// judge any such file without throwing, each naming the file.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "kelvarro/ini_file.hpp"
#include "kelvarro/setting_warnings.hpp"

namespace {

template <typename F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const kelvarro::IniError&) {
  }
}

void read_all(const kelvarro::IniFile& ini, const std::string& section) {
  fuzz::check(section == "DEFAULT" || ini.section_line(section) > 0);
  for (const std::string& key : ini.keys(section)) {
    // Keys are stored as found, and every listed key has a value and a line.
    fuzz::check(ini.get_raw(section, key).has_value());
    fuzz::check(ini.line_of(section, key) > 0);
    tolerate([&] { fuzz::check(ini.get(section, key).has_value()); });
    tolerate([&] { (void)ini.get_bool(section, key); });
    tolerate([&] { (void)ini.get_int(section, key); });
    (void)ini.location(section, key);
    (void)kelvarro::is_password_key(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto ini = kelvarro::IniFile::parse(fuzz::as_text(data, size), "fuzz.ini");
    for (const std::string& section : ini.sections()) {
      fuzz::check(ini.has_section(section));
      read_all(ini, section);
    }
    read_all(ini, "DEFAULT");
    fuzz::check(!ini.get_raw("no such section", "key").has_value());
    for (const std::string& warning : kelvarro::setting_warnings(ini)) fuzz::check(warning.starts_with("fuzz.ini:"));
  } catch (const kelvarro::IniError&) {
  }
  return 0;
}
