// Locale-free date texts of the simulated devices.
#include "tools/devsim/device_time.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace devsim {
namespace {

// Checks and converts dates written in the fleet file's form, and prints dates for device output
// from fixed English name tables, so no locale takes part. Parsing goes from shape to digits to
// calendar; printing indexes the tables, months from zero and weekdays from Sunday.
constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

std::optional<base::DateTime> parse_fleet_date(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Works out the expected character for each position, with '9' standing for any digit. The
    // conversion in num does no checks of its own and relies on this one.
    char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    if (want == '9' ? (text[i] < '0' || text[i] > '9') : text[i] != want) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  base::DateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  using namespace std::chrono;
  // ok() knows month lengths and leap years, so 2023-02-29 is refused while 2024-02-29 passes.
  year_month_day ymd{year(t.year), month(unsigned(t.month)), day(unsigned(t.day))};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::string cert_date(const base::DateTime& t) {
  char buf[64];
  // Month 3 gives (3 + 11) % 12 = 2, "Mar"; the remainder also keeps a month of 0 inside the
  // table.
  std::snprintf(buf, sizeof buf, "%s %02d %02d:%02d:%02d %04d GMT", months[(t.month + 11) % 12],
                t.day, t.hour, t.minute, t.second, t.year);
  return buf;
}

std::string clock_text() {
  using namespace std::chrono;
  // One reading of the clock feeds both date and time, so they cannot disagree around midnight.
  auto now = floor<seconds>(system_clock::now());
  auto today = floor<days>(now);
  year_month_day ymd{today};
  hh_mm_ss hms{now - today};
  weekday wd{today};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02u %02d:%02d:%02d %d", weekdays[wd.c_encoding()],
                months[unsigned(ymd.month()) - 1], unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()), int(ymd.year()));
  return buf;
}

}  // namespace devsim
