// Implementation of the declarations in ap.hpp.
#include "marrik/ap.hpp"

#include <utility>

#include "marrik/controller.hpp"
#include "marrik/record_error.hpp"

namespace marrik {

using base::Text;
using base::given;

namespace {

// A text value as a quoted literal, or None when absent.
std::string quoted(const Text& t) {
  if (!t) return "None";
  std::string out = "'";
  for (char c : *t) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

Ap::Ap(ApParams p)
    : hostname(std::move(p.hostname)),
      hostname_sanitized(hostname),
      ipaddr(std::move(p.ipaddr)),
      useipv6(is_ipv6_address(ipaddr)),
      basemac(std::move(p.basemac)),
      ethmac(std::move(p.ethmac)),
      location(std::move(p.location)),
      pn(std::move(p.ap_pn)) {
  const std::shared_ptr<Controller>& owner = p.controller;
  if (!given(p.mode) && !owner && !(p.port.has_value() && *p.port != 0)) {
    throw RecordError("AP " + hostname + " (" + ipaddr +
                      "): no access mode (telnet or ssh) and no port given");
  }
  // Credential rule, step 1: the owner's AP credentials win over the own ones.
  if (owner) {
    controller = owner;
    username = owner->ap_user;
    password = owner->ap_pasw;
    pasw_enable = owner->ap_enable;
  } else {
    username = std::move(p.ap_user);
    password = std::move(p.ap_pasw);
    pasw_enable = std::move(p.ap_enable);
  }
  // Step 2: no enable password of its own means the login password.
  if (!given(pasw_enable)) pasw_enable = password;
  // Step 3: own mode, else the owner's AP mode.
  if (given(p.mode)) {
    mode = std::move(p.mode);
  } else if (owner) {
    mode = owner->ap_mode;
  }
  // Step 4.
  port = port_rule(p.port, mode);
}

void Ap::name_sanitize() { hostname_sanitized = sanitized_name(hostname); }

ApDetails Ap::dumpdetails() const { return {hostname, basemac, ethmac, ipaddr, username}; }

std::string Ap::dumpdetails_text() const {
  auto [h, b, e, i, u] = dumpdetails();
  return "(" + quoted(h) + ", " + quoted(b) + ", " + quoted(e) + ", " + quoted(i) + ", " +
         quoted(u) + ")";
}

}  // namespace marrik
