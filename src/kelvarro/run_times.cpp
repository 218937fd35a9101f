// Run time stamps; see run_times.hpp.
#include "kelvarro/run_times.hpp"

#include <cstdio>
#include <ctime>

namespace kelvarro {

// Splits one instant into calendar fields, in UTC or local time, and formats every text from those
// same fields, so the texts cannot disagree with each other.
RunTimes make_run_times(std::chrono::system_clock::time_point now, bool utc) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the remainder below stays within 0 to 999999; a cast
  // that truncates toward zero could make it negative.
  auto secs = floor<seconds>(now);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);

  RunTimes r;
  RunInstant& c = r.current_time;
  // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
  c = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(micros)};
  const char* zone = utc ? "Z" : "";
  r.time_format = std::string("%Y-%m-%dT%H-%M-%S.%f") + zone;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%06d%s", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.microsecond, zone);
  r.current_time_str = buf;
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
  r.current_date_str = buf;
  if (c.microsecond)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%s", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.microsecond, zone);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, zone);
  r.current_time_iso = buf;
  return r;
}

}  // namespace kelvarro
