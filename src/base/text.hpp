// Small text helpers of the base library, shared by the device library, the poller and
// the lab: the ways of cutting and trimming text that device dialogues and settings use,
// and the renderings of values in banners, log lines and documents ("None",
// "True"/"False", padded fields).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A text value that may be absent ("None" when shown).
using Text = std::optional<std::string>;

// A value counts as given only when present and non-empty.
inline bool given(const Text& t) { return t.has_value() && !t->empty(); }

// Blanks, tabs, line ends, vertical tab and form feed.
bool is_space(char c);

std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// rstrip without a copy: a view of s up to its last character that is not a space.
std::string_view rstrip_view(std::string_view s);
std::string to_lower(std::string_view s);
// Whether part occurs anywhere in text (an empty part always).
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// Whether s ends with tail (an empty tail always).
inline bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }
std::string to_upper(std::string_view s);

// Cut at every occurrence of sep (empty pieces kept): "a,,b" gives "a", "", "b".
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Cut at runs of white space; no empty words.
std::vector<std::string> split_words(std::string_view s);
// Cut at line ends (\r, \n or \r\n); a final line end gives no extra empty line.
std::vector<std::string> split_lines(std::string_view s);

std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Control characters: bytes below 0x20 (an escape sequence starts with one), DEL, and
// the C1 controls U+0080 to U+009F as UTF-8. A line-editing CLI acts on them, and a
// terminal on escape sequences, so a name a device supplies that holds one is never
// sent back to a device, nor written raw into a file name or onto the console.
bool has_control_char(std::string_view s);
// s with every control character replaced by "_", apart from those listed in keep.
std::string replace_control_chars(std::string_view s, std::string_view keep = {});
// Text as the console shows it: line ends and tabs kept ("\r\n" as "\n"), every other
// control character replaced by "_", so device text cannot drive the terminal.
std::string console_text(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Number of characters of UTF-8 text (what field widths count).
std::size_t char_count(std::string_view s);
// Pads on the right to width; never cuts (like "{:25}").
std::string pad_right(std::string_view s, std::size_t width);
// Pads on the left to width; never cuts (like "{:>8}").
std::string pad_left(std::string_view s, std::size_t width);

// Renderings used everywhere a value is shown.
std::string show(const Text& t);           // the text, or "None"
std::string show(bool b);                  // "True" / "False"
std::string show(const std::optional<long>& n);  // the number, or "None"

}  // namespace base
