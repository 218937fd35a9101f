// Implementation of the declarations in date_time.hpp.
#include "marrik/date_time.hpp"

#include <cstdio>

namespace marrik {

std::string DateTime::str() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

}  // namespace marrik
