// Implementation of the declarations in nexar.hpp.
#include "marrik/nexar.hpp"

#include <utility>

namespace marrik {

using base::given;

// Builds a controller record from its parameters: hostname and address go to the base first, and
// the members set here are then derived from them.
Nexar::Nexar(NexarParams p) : Controller(std::move(p.hostname), std::move(p.ipaddr)) {
  hostname_sanitized = hostname;
  generation = p.generation;
  useipv6 = is_ipv6_address(ipaddr);
  username = p.wlc_user;
  password = p.wlc_pasw;
  pasw_enable = given(p.wlc_enable) ? p.wlc_enable : p.wlc_pasw;
  ap_user = std::move(p.ap_user);
  ap_pasw = std::move(p.ap_pasw);
  ap_enable = std::move(p.ap_enable);
  mode = std::move(p.mode);
  ap_mode = std::move(p.ap_mode);
  // By now mode has been moved into the record, so the rule must read the member, not the
  // parameter.
  port = port_rule(p.port, mode);
  pn = "Nexar-Quarn";
}

void Nexar::name_sanitize() { hostname_sanitized = sanitized_name(hostname); }

}  // namespace marrik
