// The "show ap summary" listings of the two controller generations, built from the
// rows the fleet gives a controller. Each generation has its own column layout;
// clients find the AP name, model, MAC and address by the position of the columns,
// so the layouts keep to what those clients read:
//   first generation:  name, slots, model, Ethernet MAC, location, country, address,
//                      clients (the location is followed by at least two blanks);
//   second generation: name, slots, model, Ethernet MAC, radio MAC, location,
//                      country, address, state, and every row ends in two blanks,
//                      so a one-word location leaves the address in the eighth
//                      column and a two-word one in the ninth.
#pragma once

#include <string>

#include "tools/devsim/device.hpp"

namespace devsim {

std::string gen1_ap_summary(const Device& controller);
std::string gen2_ap_summary(const Device& controller);

}  // namespace devsim
