// The INI reader behind the settings file and the AP mapping file. It follows the
// dialect users already write for these files: [section] headers (names case-sensitive),
// "key = value" or "key: value" settings (keys case-insensitive, kept in lower case),
// indented continuation lines, full-line "#" and ";" comments, a DEFAULT section seen
// from every section, and %(key)s references resolved when a value is read.
// An IniFile is built once and then only read, so any thread may read it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ordered_map.hpp"

namespace kelvarro {

// A malformed file or a value that cannot be read as asked. The message names the
// file and line, and the section and key where one is involved.
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keys whose values are passwords: "*_pasw", any key containing "password", and the
// enable passwords wlc_enable and ap_enable (lower case, as the reader stores keys).
// Error messages about them name the file, line and key, never the value, since the
// messages end up on consoles and in logs.
bool is_password_key(std::string_view key);

class IniFile {
 public:
  // A missing or unreadable file gives an empty IniFile: callers that need the file
  // test for it themselves. A file that can be read but is malformed throws IniError.
  static IniFile load(const std::string& path);
  // source_name is what error messages call the text (usually its path).
  static IniFile parse(std::string_view text, std::string source_name);

  // Section names in file order; DEFAULT is not one of them.
  std::vector<std::string> sections() const;
  bool has_section(const std::string& name) const;
  // The section's own keys in file order, then the DEFAULT keys it does not override.
  // An unknown section has no keys.
  std::vector<std::string> keys(const std::string& section) const;
  // Only the keys written in the section itself, in file order; DEFAULT names its own.
  std::vector<std::string> own_keys(const std::string& section) const;

  // The value with %% and %(key)s resolved. Absent when the section does not exist
  // or neither it nor DEFAULT holds the key. Throws IniError for a broken reference.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  // The value as written, references untouched.
  std::optional<std::string> get_raw(const std::string& section, const std::string& key) const;
  // 1/yes/true/on and 0/no/false/off in any case; any other value (empty included)
  // throws IniError.
  std::optional<bool> get_bool(const std::string& section, const std::string& key) const;
  // An optional sign and decimal digits; an empty value reads as absent, so the caller
  // applies its default. Any other text throws IniError.
  std::optional<long> get_int(const std::string& section, const std::string& key) const;

  // Line of the key's setting (its own section first, then DEFAULT), 0 if there is none.
  int line_of(const std::string& section, const std::string& key) const;
  // Line of the section's header (its first, for DEFAULT), 0 for an unknown section.
  int section_line(const std::string& section) const;
  // "<file>, line <n>: section [<section>], key '<key>': ", the start of a message
  // about one setting.
  std::string location(const std::string& section, const std::string& key) const;
  const std::string& source_name() const { return source_name_; }

 private:
  struct Entry {
    std::string value;
    int line = 0;
  };
  using Keys = base::OrderedMap<std::string, Entry>;

  explicit IniFile(std::string source_name) : source_name_(std::move(source_name)) {}

  // The keys of a section, DEFAULT included by its name; null for an unknown section.
  const Keys* find_section(const std::string& section) const;
  // A key (already lower case) as seen from a section: its own, else DEFAULT's.
  const Entry* find(const std::string& section, const std::string& key) const;
  // secret: the text being resolved is (or flows into) a password, so messages leave
  // it out.
  void interpolate(const std::string& section, const std::string& key, std::string_view rest,
                   int depth, bool secret, std::string& out) const;
  [[noreturn]] void fail_value(const std::string& section, const std::string& key,
                               const std::string& what) const;

  std::string source_name_;
  base::OrderedMap<std::string, Keys> sections_;
  base::OrderedMap<std::string, int> section_lines_;
  Keys defaults_;
};

}  // namespace kelvarro
