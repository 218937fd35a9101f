// Reading an "uptime is" line of a version banner into days with fraction, as the
// second-generation controller and the APs word it:
//   "ap-7 uptime is 2 weeks, 3 days, 4 hours, 30 minutes" gives 17.1875.
#pragma once

#include <string_view>

namespace marrik {

// Weeks, days, hours and minutes count; years and seconds do not. A line without
// exactly one "uptime is" gives 0. Numbers may have any length; a result beyond the
// largest double is that largest double. Throws SessionError when a counted part does
// not start with a whole number.
double uptime_days(std::string_view line);

}  // namespace marrik
