// Out of line so that code which only includes device.hpp never needs ApData whole.
#include "tools/devsim/device.hpp"

#include "tools/devsim/ap_data.hpp"

namespace devsim {

Device::Device() = default;
Device::~Device() = default;

}  // namespace devsim
