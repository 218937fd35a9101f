// The default pause of a device's work; see device_context.hpp.
#include "kelvarro/device_context.hpp"

#include "marrik/device_deadline.hpp"

namespace kelvarro {

void device_pause(std::chrono::seconds pause) { marrik::DeviceDeadline::sleep_for(pause); }

}  // namespace kelvarro
