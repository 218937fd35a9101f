// Implementation of the declarations in date_time.hpp.
#include "base/date_time.hpp"

#include <cstdio>

namespace base {

std::string DateTime::str() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

}  // namespace base
