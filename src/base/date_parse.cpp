// Date reading; see date_parse.hpp.
#include "base/date_parse.hpp"

#include <ctime>
#include <string>

#include "base/text.hpp"

namespace base {
namespace {

constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it out of the month arithmetic.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years. January of year 0 has become
  // year -1 here and must land in era -1, not 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Day of the year counted from 1 March. For 1 May, m - 3 is 2, (153 * 2 + 2) / 5 is 61, and
  // March and April do have 31 + 30 days.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

long seconds_of(const DateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400L + t.hour * 3600L + t.minute * 60L + t.second;
}

}  // namespace

DateTime parse_date(std::string_view text, std::string_view format) {
  auto fail = [&]() -> DateParseError {
    return DateParseError("date '" + std::string(text) + "' is not of the form '" + std::string(format) + "'");
  };
  // A field the format does not mention keeps its value from here, midnight on 1 January 1900.
  DateTime t{1900, 1, 1, 0, 0, 0};
  std::size_t i = 0;
  // Reads one to max_digits digits at i and leaves i after them. The callers ask for at most four
  // digits, so std::stoi cannot overflow.
  auto number = [&](std::size_t max_digits, int lo, int hi) {
    std::size_t b = i;
    while (i < text.size() && i - b < max_digits && is_digit(text[i])) ++i;
    if (i == b) throw fail();
    int v = std::stoi(std::string(text.substr(b, i - b)));
    if (v < lo || v > hi) throw fail();
    return v;
  };
  for (std::size_t f = 0; f < format.size(); ++f) {
    char c = format[f];
    if (c == ' ') {
      if (i >= text.size() || !is_space(text[i])) throw fail();
      while (i < text.size() && is_space(text[i])) ++i;
      continue;
    }
    // A lone % at the end of the format has no directive letter and is matched as an ordinary
    // character.
    if (c != '%' || f + 1 >= format.size()) {
      if (i >= text.size() || text[i] != c) throw fail();
      ++i;
      continue;
    }
    switch (format[++f]) {
      case 'b': {
        if (i + 3 > text.size()) throw fail();
        std::string m = to_lower(text.substr(i, 3));
        int found = 0;
        for (int k = 0; k < 12; ++k)
          if (m == kMonths[k]) found = k + 1;
        if (!found) throw fail();
        t.month = found;
        i += 3;
        break;
      }
      case 'd': t.day = number(2, 1, 31); break;
      case 'H': t.hour = number(2, 0, 23); break;
      case 'M': t.minute = number(2, 0, 59); break;
      case 'S': t.second = number(2, 0, 61); break;
      case 'Y': {
        std::size_t b = i;
        t.year = number(4, 0, 9999);
        // The range check alone would let "99" through as year 99, so the digits consumed are
        // counted as well.
        if (i - b != 4) throw fail();
        break;
      }
      case 'Z': {
        std::size_t b = i;
        while (i < text.size() && is_alpha(text[i])) ++i;
        if (i == b) throw fail();
        break;
      }
      default: throw fail();
    }
  }
  if (i != text.size()) throw fail();
  // Checked only after the whole format is read, since the month or year may follow the day. 29
  // Feb 2023 fails here although 29 passed the range check of %d.
  if (t.day > days_in_month(t.year, t.month)) throw fail();
  if (t.second > 59) t.second = 59;  // leap seconds read as the last second of the minute
  return t;
}

long days_between(const DateTime& from, const DateTime& to) {
  long diff = seconds_of(to) - seconds_of(from);
  // Integer division truncates toward zero, so negative distances are rounded down by hand: one
  // second earlier gives -((1 + 86399) / 86400) = -1, and exactly one day earlier also gives -1.
  return diff >= 0 ? diff / 86400 : -((-diff + 86399) / 86400);
}

DateTime local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace base
