// Removal of ANSI control sequences; see escape_ansi.hpp.
//
// Written as a scan rather than a regular expression: the three character classes of
// a sequence do not overlap, so the greedy reading is the only one that can match, and
// the C1 introducer is two bytes in the UTF-8 text the sessions deliver.
#include "kelvarro/escape_ansi.hpp"

namespace kelvarro {

namespace {

bool in(char c, unsigned char low, unsigned char high) {
  const auto u = static_cast<unsigned char>(c);
  return u >= low && u <= high;
}

// Length of the introducer at position i, or 0.
std::size_t introducer(std::string_view s, std::size_t i) {
  if (s.substr(i, 2) == "\x1b[") return 2;
  if (s.substr(i, 2) == "\xc2\x9b") return 2;  // U+009B in UTF-8
  return 0;
}

// Length of the control sequence at position i, or 0 when none starts there.
std::size_t sequence(std::string_view s, std::size_t i) {
  const std::size_t intro = introducer(s, i);
  if (intro == 0) return 0;
  std::size_t j = i + intro;
  while (j < s.size() && in(s[j], 0x30, 0x3f)) ++j;
  while (j < s.size() && in(s[j], 0x20, 0x2f)) ++j;
  if (j < s.size() && in(s[j], 0x40, 0x7e)) return j + 1 - i;
  return 0;
}

}  // namespace

std::string escape_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = sequence(text, i)) {
      i += n;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace kelvarro
