// The run's instant and the texts derived from it: file-name time, day, and the ISO
// form written into poll documents. Taken once per run, in UTC or local time.
#pragma once

#include <chrono>
#include <string>

namespace kelvarro {

// A calendar instant without zone, as the run uses it for names and documents.
struct RunInstant {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};

struct RunTimes {
  RunInstant current_time;
  std::string time_format;       // "%Y-%m-%dT%H-%M-%S.%f", with "Z" in UTC
  std::string current_time_str;  // 2026-12-15T14-05-09.000042[Z]
  std::string current_date_str;  // 20261215
  std::string current_time_iso;  // 2026-12-15T14:05:09.000042[Z]; no fraction at 0 microseconds
};

RunTimes make_run_times(std::chrono::system_clock::time_point now, bool utc);

}  // namespace kelvarro
