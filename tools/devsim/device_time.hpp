// Dates and times as the simulated devices print them, always with English month and
// day names whatever the lab's locale, and the date form the fleet file uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"

namespace devsim {

// "YYYY-MM-DD HH:MM:SS" with a real calendar date; nothing otherwise.
std::optional<base::DateTime> parse_fleet_date(std::string_view text);

// "Mar 14 09:26:53 2039 GMT"
std::string cert_date(const base::DateTime& t);

// The current time in UTC, as "Thu Mar 14 09:26:53 2024".
std::string clock_text();

}  // namespace devsim
