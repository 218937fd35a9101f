// The common base of the two controller records, Wlc (first generation) and Nexar
// (second generation), with the fields both carry, and the record rules
// that all three device records share (port rule, IPv6 rule, file-name-safe names).
//
// Ownership: a controller record is created by the settings reader, held
// by shared_ptr, and used by one controller worker at a time; records are not locked.
// The controller's `aps` map holds the Ap records of its AP listing; an AP worker may
// be changing such an Ap while the controller worker reads only the map's keys.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ordered_map.hpp"
#include "base/text.hpp"

namespace marrik {

struct Ap;

struct Controller {
  virtual ~Controller() = default;

  std::string hostname;  // replaced by the device's own name when a session starts
  std::string ipaddr;    // management address, IPv4 or IPv6 text
  base::Text username;   // CLI user name
  base::Text password;   // CLI password
  int generation = 0;    // 0: not polled; else the generation, 1 or 2 (settings key "active")
  base::Text ap_pasw;    // password for this controller's APs
  base::Text ap_user;    // user name for this controller's APs
  base::Text ap_enable;  // enable password for this controller's APs
  base::Text mode;       // transport: "telnet" or "ssh"
  base::Text ap_mode;    // transport for this controller's APs
  std::optional<int> port;  // TCP port (port rule); absent when no mode and no port
  int ap_count = 0;      // AP lines in the AP listing, counted before the name filter
  base::Text version;    // software version
  base::Text uptime;     // uptime as the device words it (first generation only)
  base::Text pn;         // model
  // The APs of the AP listing that passed the name filter, in listing order, keyed by
  // the name the listing gave; a later line with the same name replaces in place.
  base::OrderedMap<std::string, std::shared_ptr<Ap>> aps;

 protected:
  Controller(std::string hostname_, std::string ipaddr_);
  // Copying is for the derived records only (no slicing through the base).
  Controller(const Controller&) = default;
  Controller(Controller&&) = default;
  Controller& operator=(const Controller&) = default;
  Controller& operator=(Controller&&) = default;
};

// Rules shared by the device records.

// Port rule: a given port (present and non-zero) is used unchanged; otherwise 23 for
// mode "telnet", 22 for "ssh", and absent for any other or no mode.
std::optional<int> port_rule(std::optional<int> port, const base::Text& mode);

// IPv6 rule: on exactly when the address text contains a colon.
bool is_ipv6_address(std::string_view ipaddr);

// The name made safe for file names: every "/" becomes "-", every "." becomes "_", and
// every control character "_".
std::string sanitized_name(std::string_view hostname);

}  // namespace marrik
