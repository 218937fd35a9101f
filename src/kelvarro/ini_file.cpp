// INI reading and value lookup; see ini_file.hpp.
#include "kelvarro/ini_file.hpp"

#include <charconv>
#include <fstream>

#include "base/text.hpp"

namespace kelvarro {

namespace {

constexpr const char* kDefaultSection = "DEFAULT";
// How many values a chain of references may pass through; a value that refers to
// itself, directly or through others, ends here instead of recursing forever.
constexpr int kMaxInterpolationDepth = 10;

// "[name]" at the start of the text, the name reaching to the last "]", so a name may
// itself hold "]"; anything after that last "]" is ignored. "[]" names nothing.
std::optional<std::string> header_name(const std::string& text) {
  if (text.empty() || text[0] != '[') return std::nullopt;
  std::size_t close = text.rfind(']');
  if (close == std::string::npos || close < 2) return std::nullopt;
  return text.substr(1, close - 1);
}

std::size_t indent_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && base::is_space(line[i])) ++i;
  return i;
}

// Ends a message about a password value, in place of the text at fault.
constexpr const char* kNotShown = "; the value is not shown as it holds a password";

// A value and its fault for a message: "'<text>' <fault>", or "the value <fault>"
// without the text when it belongs to a password.
std::string about(std::string_view text, const std::string& fault, bool secret) {
  if (secret) return "the value " + fault + " (not shown as it holds a password)";
  return "'" + std::string(text) + "' " + fault;
}

}  // namespace

bool is_password_key(std::string_view key) {
  return key.ends_with("_pasw") || key.find("password") != std::string_view::npos ||
         key == "wlc_enable" || key == "ap_enable";
}

IniFile IniFile::load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) return IniFile(path);
  // A folder opens but cannot be read. Reading through the stream (not its buffer)
  // turns such read errors into the bad state; an unreadable file counts as empty.
  std::string text;
  char buf[16384];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) text.append(buf, std::size_t(f.gcount()));
  if (f.bad()) return IniFile(path);
  return parse(text, path);
}

IniFile IniFile::parse(std::string_view text, std::string source_name) {
  IniFile ini(std::move(source_name));
  // Editors on some systems start UTF-8 files with a byte-order mark; left in place it
  // would hide the first section header and the whole file would be refused.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  auto where = [&ini](int line) {
    return ini.source_name_ + ", line " + std::to_string(line) + ": ";
  };

  Keys* section = nullptr;  // null until the first header
  std::string section_name;
  // The key that indented lines continue. Blank lines and comments leave it in place,
  // so a value may hold blank lines; a header or a new setting replaces it.
  std::optional<std::string> key;
  std::size_t indent_level = 0;  // indentation of the last line that was not a continuation
  // Lines that are no setting are all reported together once the file is read;
  // duplicates and a missing first header stop the reading at once.
  std::string bad_lines;
  auto bad_line = [&](int line, const std::string& what) {
    bad_lines += (bad_lines.empty() ? where(line) : "; line " + std::to_string(line) + ": ") + what;
  };

  int lineno = 0;
  for (const std::string& raw : base::split_lines(text)) {
    ++lineno;
    std::string value = base::strip(raw);
    if (value.starts_with('#') || value.starts_with(';')) continue;
    if (value.empty()) {
      if (section && key) section->find(*key)->value += '\n';
      continue;
    }
    std::size_t indent = indent_of(raw);
    if (section && key && indent > indent_level) {
      // Whatever the text looks like, a deeper-indented line belongs to the value.
      Entry& entry = *section->find(*key);
      entry.value += '\n';
      entry.value += value;
      continue;
    }
    indent_level = indent;

    if (auto name = header_name(value)) {
      if (!ini.section_lines_.contains(*name)) ini.section_lines_.set(*name, lineno);
      if (*name == kDefaultSection) {
        // DEFAULT may be opened several times; its keys must still be unique.
        section = &ini.defaults_;
      } else {
        if (ini.sections_.contains(*name))
          throw IniError(where(lineno) + "duplicate section [" + *name + "]");
        section = &ini.sections_.set(*name, Keys{});
      }
      section_name = *name;
      key.reset();
      continue;
    }
    std::size_t delim = value.find_first_of("=:");
    if (!section) {
      std::string name =
          delim == std::string::npos ? "" : base::to_lower(base::rstrip(value.substr(0, delim)));
      if (is_password_key(name))
        throw IniError(where(lineno) + "file contains no section header before the setting of '" + name + "'");
      throw IniError(where(lineno) + "file contains no section header before '" + value + "'");
    }

    if (delim == std::string::npos) {
      bad_line(lineno, "not a setting, section header or comment: '" + value + "'");
      continue;
    }
    std::string name = base::to_lower(base::rstrip(value.substr(0, delim)));
    if (name.empty()) {
      bad_line(lineno, "setting without a key name: '" + value + "'");
      key.reset();
      continue;
    }
    if (section->contains(name))
      throw IniError(where(lineno) + "duplicate key '" + name + "' in section [" + section_name + "]");
    section->set(name, Entry{base::strip(value.substr(delim + 1)), lineno});
    key = name;
  }

  if (!bad_lines.empty()) throw IniError(bad_lines);

  // Blank lines that ended a value before the next setting or header are not part of it.
  auto trim = [](Keys& keys) {
    for (auto& [name, entry] : keys) entry.value = base::rstrip(entry.value);
  };
  trim(ini.defaults_);
  for (auto& [name, keys] : ini.sections_) trim(keys);
  return ini;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> out;
  for (const auto& [name, keys] : sections_) out.push_back(name);
  return out;
}

bool IniFile::has_section(const std::string& name) const { return sections_.contains(name); }

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  const Keys* own = find_section(section);
  if (!own) return out;
  for (const auto& [name, entry] : *own) out.push_back(name);
  if (own != &defaults_)
    for (const auto& [name, entry] : defaults_)
      if (!own->contains(name)) out.push_back(name);
  return out;
}

std::vector<std::string> IniFile::own_keys(const std::string& section) const {
  std::vector<std::string> out;
  if (const Keys* own = find_section(section))
    for (const auto& [name, entry] : *own) out.push_back(name);
  return out;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
  std::string name = base::to_lower(key);
  const Entry* entry = find(section, name);
  if (!entry) return std::nullopt;
  std::string out;
  interpolate(section, name, entry->value, 1, is_password_key(name), out);
  return out;
}

std::optional<std::string> IniFile::get_raw(const std::string& section,
                                            const std::string& key) const {
  const Entry* entry = find(section, base::to_lower(key));
  if (!entry) return std::nullopt;
  return entry->value;
}

std::optional<bool> IniFile::get_bool(const std::string& section, const std::string& key) const {
  auto value = get(section, key);
  if (!value) return std::nullopt;
  std::string word = base::to_lower(*value);
  if (word == "1" || word == "yes" || word == "true" || word == "on") return true;
  if (word == "0" || word == "no" || word == "false" || word == "off") return false;
  const std::string name = base::to_lower(key);
  fail_value(section, name,
             about(*value, "is not an on/off word (1, yes, true, on, 0, no, false, off)", is_password_key(name)));
}

std::optional<long> IniFile::get_int(const std::string& section, const std::string& key) const {
  auto value = get(section, key);
  if (!value || value->empty()) return std::nullopt;
  // A value written on the line after its key starts with a line end; the number is
  // still the whole value, so surrounding white space is allowed.
  std::string text = base::strip(*value);
  std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool ok = digits < text.size();
  for (std::size_t i = digits; ok && i < text.size(); ++i) ok = text[i] >= '0' && text[i] <= '9';
  const std::string name = base::to_lower(key);
  const bool secret = is_password_key(name);
  if (!ok) fail_value(section, name, about(*value, "is not a whole number", secret));
  // from_chars takes "-" but not "+".
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  long n = 0;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size())
    fail_value(section, name, about(*value, "is out of range", secret));
  return n;
}

int IniFile::line_of(const std::string& section, const std::string& key) const {
  const Entry* entry = find(section, base::to_lower(key));
  return entry ? entry->line : 0;
}

int IniFile::section_line(const std::string& section) const {
  const int* line = section_lines_.find(section);
  return line ? *line : 0;
}

std::string IniFile::location(const std::string& section, const std::string& key) const {
  return source_name_ + ", line " + std::to_string(line_of(section, key)) + ": section [" + section +
         "], key '" + base::to_lower(key) + "': ";
}

const IniFile::Keys* IniFile::find_section(const std::string& section) const {
  if (section == kDefaultSection) return &defaults_;
  return sections_.find(section);
}

const IniFile::Entry* IniFile::find(const std::string& section, const std::string& key) const {
  const Keys* own = find_section(section);
  if (!own) return nullptr;
  if (const Entry* entry = own->find(key)) return entry;
  return defaults_.find(key);
}

// References are looked up from the section that was asked for, so a DEFAULT value
// such as "%(name)s.log" takes each section's own name. A substituted value is
// resolved in turn; errors always name the key the caller asked for. Text of a
// password, or text that becomes part of one, is left out of the messages.
void IniFile::interpolate(const std::string& section, const std::string& key,
                          std::string_view rest, int depth, bool secret, std::string& out) const {
  if (depth > kMaxInterpolationDepth)
    fail_value(section, key,
               "references nested more than " + std::to_string(kMaxInterpolationDepth) +
                   " levels deep (does a value refer to itself?)");
  while (!rest.empty()) {
    std::size_t p = rest.find('%');
    if (p == std::string_view::npos) {
      out.append(rest);
      return;
    }
    out.append(rest.substr(0, p));
    rest.remove_prefix(p);
    char next = rest.size() > 1 ? rest[1] : '\0';
    if (next == '%') {
      out += '%';
      rest.remove_prefix(2);
    } else if (next == '(') {
      std::size_t close = rest.find(')', 2);
      if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() ||
          rest[close + 1] != 's')
        fail_value(section, key, secret ? std::string("bad reference (write %(name)s)") + kNotShown
                                        : "bad reference '" + std::string(rest) + "' (write %(name)s)");
      std::string name = base::to_lower(rest.substr(2, close - 2));
      rest.remove_prefix(close + 2);
      const Entry* ref = find(section, name);
      if (!ref)
        fail_value(section, key, secret ? std::string("a %(name)s reference names a key that is not set") + kNotShown
                                        : "%(" + name + ")s refers to a key that is not set");
      if (ref->value.find('%') != std::string::npos)
        interpolate(section, key, ref->value, depth + 1, secret || is_password_key(name), out);
      else
        out.append(ref->value);
    } else {
      const std::string fault = "'%' must be followed by '%' or '(name)s' (write a literal % as %%)";
      fail_value(section, key, secret ? fault + kNotShown : fault + ", found '" + std::string(rest) + "'");
    }
  }
}

void IniFile::fail_value(const std::string& section, const std::string& key,
                         const std::string& what) const {
  throw IniError(location(section, key) + what);
}

}  // namespace kelvarro
