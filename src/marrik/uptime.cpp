// Uptime reading; see uptime.hpp.
#include "marrik/uptime.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "marrik/session_error.hpp"
#include "base/text.hpp"

namespace marrik {

using base::split;
using base::split_words;
using base::strip;

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Devices with broken clocks report numbers of any length, so the counts are kept in
// doubles, and a sum that passes the largest double stays there: no infinity, and so
// no NaN, ever reaches the reports.
double saturated(double x) { return std::clamp(x, -kLargest, kLargest); }

// The part's first word as a whole number: an optional sign and decimal digits.
double first_number(const std::string& part) {
  auto words = split_words(part);
  const std::string word = words.empty() ? "" : words.front();
  const std::size_t digits = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
  bool ok = digits < word.size();
  for (std::size_t i = digits; ok && i < word.size(); ++i) ok = word[i] >= '0' && word[i] <= '9';
  if (!ok) throw SessionError("uptime part '" + strip(part) + "' does not start with a whole number");
  // Digits only, so the locale's decimal point plays no part; a number past the
  // range of double comes back as infinity.
  return saturated(std::strtod(word.c_str(), nullptr));
}

}  // namespace

double uptime_days(std::string_view line) {
  auto pieces = split(line, "uptime is");
  if (pieces.size() != 2) return 0;
  double days = 0, hours = 0, minutes = 0;
  for (const std::string& part : split(pieces[1], ",")) {
    if (part.find("week") != std::string::npos)
      days = saturated(days + saturated(7 * first_number(part)));
    else if (part.find("day") != std::string::npos)
      days = saturated(days + first_number(part));
    else if (part.find("hour") != std::string::npos)
      hours = saturated(hours + first_number(part));
    else if (part.find("minute") != std::string::npos)
      minutes = saturated(minutes + first_number(part));
  }
  // Whole seconds first, as for every real uptime: below 2^53 seconds each step is
  // exact, so 2 weeks, 3 days, 4 hours, 30 minutes gives exactly 17.1875.
  const double seconds = days * 86400 + hours * 3600 + minutes * 60;
  if (std::isfinite(seconds)) return seconds / 86400;
  // The seconds passed the range of double: the same sum taken in days.
  return saturated(days + hours / 24 + minutes / 1440);
}

}  // namespace marrik
