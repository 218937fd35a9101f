// Reading the dates devices print, by format directives, independently of the user's
// locale (English month abbreviations always), and whole-day distances to them.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/date_time.hpp"

namespace base {

class DateParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads text by a format of these directives: %b (English month abbreviation, any
// case), %d, %H, %M, %S (one or two digits), %Y (four digits), %Z (a time-zone word,
// read and ignored). A blank in the format matches one or more white-space
// characters; other characters match themselves. The whole text must be used.
// Throws DateParseError naming the text and the format.
DateTime parse_date(std::string_view text, std::string_view format);

// Whole days from `from` to `to`, rounded down (negative when `to` is earlier).
long days_between(const DateTime& from, const DateTime& to);

// The local current time as a DateTime.
DateTime local_now();

}  // namespace base
