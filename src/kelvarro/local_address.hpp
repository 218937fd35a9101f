// Lookup of this host's own IPv4 address as the devices see it: the first IPv4
// address of the interface that carries the default IPv4 route. Used for "self" as
// the syslog and file-transfer server.
#pragma once

#include <optional>
#include <string>

namespace kelvarro {

// Either an address, or no address and the reason in error.
struct LocalAddressResult {
  std::optional<std::string> address;
  std::string error;
};

// route_table is a file in the kernel's IPv4 routing table text layout (a header line
// naming the columns Iface, Destination, Flags, Metric, Mask, ...; hex values). Never
// throws: a missing table, no default route or an interface without an IPv4 address
// is reported in the result.
LocalAddressResult find_local_address(const std::string& route_table = "/proc/net/route");

}  // namespace kelvarro
