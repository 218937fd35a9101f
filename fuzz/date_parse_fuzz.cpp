// The date reader and the day distance. The first input byte picks the format: one of
// the two certificate end-date layouts devices print, or (odd bytes) a format taken
// from the input up to its first NUL. The rest is the text. A date that was read is
// then measured against a fixed clock both ways, which must give opposite signs.
#include <cstdint>

#include "base/date_parse.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  std::string_view format;
  if (choice & 1) format = in.until('\0');
  else if (choice & 2) format = "%H:%M:%S %Z %b %d %Y";
  else format = "%b %d %H:%M:%S %Y %Z";
  const std::string_view text = in.rest();

  try {
    const base::DateTime t = base::parse_date(text, format);
    const base::DateTime now{.year = 2026, .month = 12, .day = 15, .hour = 17, .minute = 20};
    const long ahead = base::days_between(now, t);
    const long back = base::days_between(t, now);
    // Rounding down both ways: the two differ by at most one day from opposites.
    fuzz::check(ahead + back == 0 || ahead + back == -1);
    (void)t.str();
  } catch (const base::DateParseError&) {
  }
  return 0;
}
