// Warnings about a settings file; see setting_warnings.hpp.
#include "kelvarro/setting_warnings.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "kelvarro/nearest_word.hpp"
#include "kelvarro/setting_keys.hpp"

namespace kelvarro {
namespace {

// The sections the settings loader reads, by the same name rules.
struct SectionKind {
  // The flags are not exclusive: a section named "General WLC-1" sets this one and controller.
  bool general = false;
  bool controller = false;
  bool data_export = false;
  bool distribution = false;
  bool free_names = false;  // [AP-List], [AP-CSV]
  bool known() const { return general || controller || data_export || distribution || free_names; }
};

// General and controller sections match by a substring anywhere in the name, the others only by
// the whole name. All comparisons are case-sensitive, so "general" is of no known kind.
SectionKind kind_of(const std::string& section) {
  return {.general = section.find("General") != std::string::npos,
          .controller = section.find("WLC-") != std::string::npos,
          .data_export = section == "DataExport",
          .distribution = section == "Distribution",
          .free_names = section == "AP-List" || section == "AP-CSV"};
}

// A section of several kinds reads a key as soon as one of its kinds does.
bool read_in(const SectionKind& kind, KeyPlace place) {
  return (kind.general && read_in_general(place)) || (kind.controller && read_in_controller(place)) ||
         (kind.data_export && place == KeyPlace::DataExport) ||
         (kind.distribution && place == KeyPlace::Distribution);
}

std::string where_read(KeyPlace place) {
  switch (place) {
    case KeyPlace::General: return "only in [General]";
    case KeyPlace::Controller: return "only in [WLC-...] sections";
    case KeyPlace::GeneralAndController: return "only in [General] and [WLC-...] sections";
    case KeyPlace::DataExport: return "only in [DataExport]";
    case KeyPlace::Distribution: return "only in [Distribution]";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "";
}

// The section a name that the loader ignores probably means. Section names are
// case-sensitive, so one that differs only in case is a likely mistake too.
std::optional<std::string> meant_section(const std::string& section) {
  const std::vector<std::string> names = {"General", "DataExport", "Distribution", "AP-List", "AP-CSV"};
  const std::string lower = base::to_lower(section);
  // A name that differs only in case is matched first, so "dataexport" gives "DataExport" without
  // a nearest-word search.
  for (const std::string& name : names)
    if (base::to_lower(name) == lower) return name;
  // Recovers a mistyped controller prefix and keeps the rest of the name: "wlc_lab" has '_' at
  // position 3 and gives "WLC-lab". The size check comes before the indexing and also demands at
  // least one character after the separator.
  if (lower.starts_with("wlc") && section.size() > 4 && (section[3] == '-' || section[3] == '_' || section[3] == ' '))
    return "WLC-" + section.substr(4);
  return nearest_word(section, names);
}

// Names that "%(name)s" references in the texts refer to, in lower case.
void add_references(const std::string& text, std::set<std::string>& names) {
  // Each search resumes just behind the last "%(". In "%(Root)s/x" the opening is at 0 and the
  // close at 6, so the four characters from position 2 are taken and stored as "root".
  for (std::size_t p = text.find("%("); p != std::string::npos; p = text.find("%(", p + 2)) {
    const std::size_t close = text.find(")s", p + 2);
    // With no ")s" from here to the end, no later opening can be closed either, so the scan can
    // stop.
    if (close == std::string::npos) return;
    names.insert(base::to_lower(text.substr(p + 2, close - p - 2)));
  }
}

// Walks the sections of one settings file and collects warnings with their line numbers, to be
// sorted at the end. It keeps a reference to the IniFile, which must outlive it, and run() moves
// the collected texts out, so an object serves for a single run().
class Checker {
 public:
  explicit Checker(const IniFile& ini) : ini_(ini) {}

  std::vector<std::string> run() {
    for (const std::string& section : ini_.sections()) {
      const SectionKind kind = kind_of(section);
      if (!kind.known()) {
        unknown_section(section);
        continue;
      }
      // Keys in these sections are names chosen by the user, so comparing them with the table
      // would report every one as unknown.
      if (kind.free_names) continue;
      keys_of(section, kind);
      // Both this check and the next apply to a section that is general and controller at once.
      if (kind.general) word_values(section);
      if (kind.controller) active_value(section);
    }
    // Each section's keys were judged one way after the other; the user reads the file
    // from the top.
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The sort is stable, so warnings for the same line stay in the order they were found.
    std::vector<std::string> out;
    for (auto& [line, text] : warnings_) out.push_back(std::move(text));
    return out;
  }

 private:
  void add(int line, const std::string& what) {
    std::string text = ini_.source_name() + ":" + std::to_string(line) + ": " + what;
    // The text carries the file name and line, so an equal text is the same warning for the same
    // place and is kept once. The set takes a copy before the text is moved into the list.
    if (seen_.insert(text).second) warnings_.emplace_back(line, std::move(text));
  }

  // The loader passes over sections of any other name.
  void unknown_section(const std::string& section) {
    const std::optional<std::string> meant = meant_section(section);
    add(ini_.section_line(section), "unknown section [" + section + "] is not read" +
                                        (meant ? " (did you mean [" + *meant + "]?)" : std::string()));
  }

  void keys_of(const std::string& section, const SectionKind& kind) {
    // Collected before any key is judged, because a key may serve only as a building block for
    // others. With "root = /data" and "logs = %(root)s/logs", root is not in the table but draws
    // no warning.
    std::set<std::string> referenced;
    for (const std::string& key : ini_.keys(section)) add_references(ini_.get_raw(section, key).value_or(""), referenced);
    // Suggestions come only from keys that this kind of section reads, so following one does not
    // lead straight to a "not read there" warning.
    std::vector<std::string> candidates;
    for (const SettingKey& k : setting_keys())
      if (read_in(kind, k.place)) candidates.emplace_back(k.name);

    for (const std::string& key : ini_.own_keys(section)) {
      const SettingKey* known = find_setting_key(key);
      // Passes keys that are read here or referenced by another value. "dx_queue" in [General]
      // fails both tests: it is a known key, but its place is DataExport, so the branch below says
      // where it belongs.
      if ((known && read_in(kind, known->place)) || referenced.contains(key)) continue;
      const std::string what = "key \"" + key + "\" in [" + section + "]";
      if (known) {
        add(ini_.line_of(section, key), what + " is not read there (" + where_read(known->place) + ")");
        continue;
      }
      const auto meant = nearest_word(key, candidates);
      add(ini_.line_of(section, key),
          "unknown " + what + (meant ? " (did you mean " + *meant + "?)" : std::string()));
    }
  }

  // The value of a key as the loader reads it; nothing when it cannot be read (the
  // loader reports that itself).
  std::optional<std::string> value(const std::string& section, const std::string& key) const {
    try {
      return ini_.get(section, key);
    } catch (const IniError&) {
      return std::nullopt;
    }
  }

  // Words that say "on" but that a yes/no word key reads as off.
  void word_values(const std::string& section) {
    for (const std::string& key : ini_.keys(section)) {
      const SettingKey* known = find_setting_key(key);
      // Only yes/no word keys are checked; an on/off key accepts "on" and rejects unknown words
      // with an error, so it needs no warning.
      if (!known || known->reading != KeyReading::YesNoWord) continue;
      const auto text = value(section, key);
      if (!text) continue;
      // Only the comparison ignores case and surrounding blanks; the message quotes the value in
      // the user's own case.
      const std::string word = base::to_lower(base::strip(*text));
      if (word == "on" || word == "y" || word == "enable" || word == "enabled")
        add(ini_.line_of(section, key),
            key + " = " + base::strip(*text) + " is read as no (this key is on only for yes, true, t or 1)");
    }
  }

  // Words that say "off" in the key that only an empty value switches off.
  void active_value(const std::string& section) {
    const auto text = value(section, "active");
    if (!text) return;
    // An empty value matches none of the words below, so a controller that is really switched off
    // gives no warning.
    const std::string word = base::to_lower(base::strip(*text));
    if (word == "no" || word == "0" || word == "false" || word == "off" || word == "n" || word == "disabled" ||
        word == "disable")
      add(ini_.line_of(section, "active"), "active = " + base::strip(*text) + " in [" + section +
                                               "] leaves the controller active (only an empty value switches it off)");
  }

  const IniFile& ini_;
  std::vector<std::pair<int, std::string>> warnings_;  // line and text
  std::set<std::string> seen_;
};

}  // namespace

std::vector<std::string> setting_warnings(const IniFile& ini) { return Checker(ini).run(); }

// Warns only when both conditions hold: the file's mode lets group or others read it, and at least
// one password key has a value.
std::optional<std::string> readable_passwords_warning(const std::string& path, const IniFile& ini) {
  struct stat st {};
  // The mode is tested first, so the keys are not searched when it already rules the warning out:
  // 0640 goes on, 0600 returns here. A file that stat cannot examine gives no warning either.
  if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & (S_IRGRP | S_IROTH))) return std::nullopt;
  // Becomes true only for a password key whose value is more than blanks; an empty entry discloses
  // nothing.
  bool holds_password = false;
  for (const std::string& section : ini.sections())
    for (const std::string& key : ini.own_keys(section))
      if (is_password_key(key))
        if (auto v = ini.get_raw(section, key); v && !base::strip(*v).empty()) holds_password = true;
  if (!holds_password) return std::nullopt;
  char mode[8];
  // The mask drops the file type bits, so 0100644 prints as "0644". What remains is at most four
  // octal digits, which fit the buffer with the terminating null.
  std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  return path + " holds passwords and can be read by group or others (mode " + mode +
         "): make it readable by its owner only (chmod 600 " + path + ")";
}

}  // namespace kelvarro
