// Uptime reading; see uptime.hpp.
#include "marrik/uptime.hpp"

#include <string>

#include "marrik/session_error.hpp"
#include "marrik/text.hpp"

namespace marrik {
namespace {

long first_number(const std::string& part) {
  auto words = split_words(part);
  const std::string word = words.empty() ? "" : words.front();
  std::size_t used = 0;
  long n = 0;
  try {
    n = std::stol(word, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (word.empty() || used != word.size())
    throw SessionError("uptime part '" + strip(part) + "' does not start with a whole number");
  return n;
}

}  // namespace

double uptime_days(std::string_view line) {
  auto pieces = split(line, "uptime is");
  if (pieces.size() != 2) return 0;
  long days = 0, hours = 0, minutes = 0;
  for (const std::string& part : split(pieces[1], ",")) {
    if (part.find("week") != std::string::npos)
      days += 7 * first_number(part);
    else if (part.find("day") != std::string::npos)
      days += first_number(part);
    else if (part.find("hour") != std::string::npos)
      hours += first_number(part);
    else if (part.find("minute") != std::string::npos)
      minutes += first_number(part);
  }
  return double(days * 86400 + hours * 3600 + minutes * 60) / 86400.0;
}

}  // namespace marrik
