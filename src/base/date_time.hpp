// A naive date and time as a device prints it: no time zone is attached (the zone
// word a device prints beside it is read but not applied). The device library
// uses it for the end of a device certificate's validity.
#pragma once

#include <compare>
#include <string>

namespace base {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  // Field by field, year first: the order of the points in time.
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
  friend bool operator==(const DateTime&, const DateTime&) = default;

  // "YYYY-MM-DD HH:MM:SS", every field zero-padded.
  std::string str() const;
};

}  // namespace base
