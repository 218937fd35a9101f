// The error raised when a device record cannot be built from the values it was
// given. The only such case today is an AP record with
// neither an access mode nor an owning controller, and no port.
#pragma once

#include <stdexcept>

namespace marrik {

class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace marrik
