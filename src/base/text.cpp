// Text helpers; see text.hpp.
#include "base/text.hpp"

#include <algorithm>

namespace base {

// Cuts, trims, recases, cleans and renders text one byte at a time, without a locale or shared
// state. Trimming and word splitting take their idea of white space from is_space, while the
// control-character functions rely on control_at, and console_text builds on both replace_all and
// replace_control_chars. Results are fresh strings, except that rstrip_view returns a view into
// its caller's text.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string lstrip(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  return std::string(s.substr(b));
}

// The result points into the caller's storage and must not outlive it; text of white space alone
// gives an empty view.
std::string_view rstrip_view(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && is_space(s[e - 1])) --e;
  return s.substr(0, e);
}

std::string rstrip(std::string_view s) { return std::string(rstrip_view(s)); }

std::string strip(std::string_view s) { return lstrip(rstrip(s)); }

std::string to_lower(std::string_view s) {
  std::string out(s);
  // Only ASCII letters move, 'A' (65) to 'a' (97); bytes of multi-byte UTF-8 characters stay as
  // they are.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would match at start without advancing it, so the loop would never end; the
  // whole text becomes the single piece.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      // The tail is added even when empty: "a," gives "a" and "", and empty text gives one empty
      // piece.
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t b = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    // After trailing white space i equals b, which would otherwise add an empty word.
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      out.emplace_back(s.substr(b, i - b));
      // Skips the \n of a pair so that "a\r\nb" gives two lines, not an empty one between them.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      b = i + 1;
    }
  }
  if (b < s.size()) out.emplace_back(s.substr(b));
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    // The search resumes behind the match in s, so inserted text is not searched again: replacing
    // "a" by "aa" ends.
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

namespace {

// Length of the control character at i (two bytes for a C1 control), or 0.
std::size_t control_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  // U+0085 is the bytes c2 85 and counts as a control; c2 a0 lies past the range and does not.
  if (c == 0xc2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (control_at(s, i)) return true;
  return false;
}

std::string replace_control_chars(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = control_at(s, i);
    // keep is matched against one-byte controls only; a C1 control becomes a single "_" for its
    // two bytes.
    if (n == 0 || (n == 1 && keep.find(s[i]) != std::string_view::npos)) {
      out += s[i++];
    } else {
      out += '_';
      i += n;
    }
  }
  return out;
}

std::string console_text(std::string_view s) {
  // Pairs are folded first, since a remaining \r becomes "_".
  return replace_control_chars(replace_all(s, "\r\n", "\n"), "\n\t");
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = char_count(s);
  // The test also keeps the unsigned subtraction from wrapping when the text is wider than width.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  std::string out;
  std::size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

std::string show(const Text& t) { return t ? *t : "None"; }
std::string show(bool b) { return b ? "True" : "False"; }
std::string show(const std::optional<long>& n) { return n ? std::to_string(*n) : "None"; }

}  // namespace base
