// Implementation of the declarations in controller.hpp.
#include "marrik/controller.hpp"

#include <utility>

#include "base/text.hpp"

namespace marrik {

using base::Text;

// Builds the part shared by controller records and derives ports, address family and file-safe
// names from plain values, without touching a device.
Controller::Controller(std::string hostname_, std::string ipaddr_)
    : hostname(std::move(hostname_)), ipaddr(std::move(ipaddr_)) {}

std::optional<int> port_rule(std::optional<int> port, const Text& mode) {
  // Port 0 falls through to the mode's default, so 0 with "ssh" gives 22.
  if (port.has_value() && *port != 0) return port;
  if (mode == "telnet") return 23;
  if (mode == "ssh") return 22;
  return std::nullopt;
}

bool is_ipv6_address(std::string_view ipaddr) {
  // Nothing is validated: IPv4 text with ":port" appended would also count as IPv6.
  return ipaddr.find(':') != std::string_view::npos;
}

std::string sanitized_name(std::string_view hostname) {
  std::string out = base::replace_control_chars(hostname);
  // Maps one character to one, so "a/b.c" becomes "a-b_c"; "a.b" and "a_b" end up equal.
  for (char& c : out) {
    if (c == '/') c = '-';
    else if (c == '.') c = '_';
  }
  return out;
}

}  // namespace marrik
