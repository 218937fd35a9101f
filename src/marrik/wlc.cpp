// Implementation of the declarations in wlc.hpp.
#include "marrik/wlc.hpp"

#include <utility>

namespace marrik {

// Moves each parameter into the record. The member `mode` is set before the port because port_rule
// reads it, and p.mode is already moved from.
Wlc::Wlc(WlcParams p) : Controller(std::move(p.hostname), std::move(p.ipaddr)) {
  username = std::move(p.username);
  password = std::move(p.password);
  generation = p.generation;
  ap_pasw = std::move(p.ap_pasw);
  ap_user = std::move(p.ap_user);
  ap_enable = std::move(p.ap_enable);
  mode = std::move(p.mode);
  ap_mode = std::move(p.ap_mode);
  port = port_rule(p.port, mode);
}

}  // namespace marrik
