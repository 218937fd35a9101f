// Whether a text is a valid IPv4 or IPv6 address, as the second-generation AP listing
// needs to tell the address column from location words.
#pragma once

#include <string_view>

namespace marrik {

bool is_ip_address(std::string_view text);

}  // namespace marrik
