// Nexar: the record of a second-generation controller (Vorsk software, with an enable
// level).
//
// Ownership: created by the settings reader and used by one controller
// worker at a time; a session opened on it fills in the learned fields, and the worker
// holds that session, not the record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "marrik/controller.hpp"
#include "base/text.hpp"

namespace marrik {

// Constructor parameters in the order the record lists them. Every member has a
// default member initializer so that callers may name only some of them with
// designated initializers: Nexar n({.hostname = "core", .ipaddr = "fe80::1", .mode = "ssh"});
struct NexarParams {
  std::string hostname{};
  std::string ipaddr{};
  base::Text mode{};
  std::optional<int> port{};  // 0 or absent: not given
  int generation = 0;  // 0: not polled; else 2
  base::Text wlc_user{};
  base::Text wlc_pasw{};
  base::Text wlc_enable{};
  base::Text ap_mode{};
  base::Text ap_user{};
  base::Text ap_pasw{};
  base::Text ap_enable{};
};

struct Nexar : Controller {
  explicit Nexar(NexarParams p);

  // Recomputes hostname_sanitized from hostname ("/" -> "-", "." -> "_").
  void name_sanitize();

  // Starts as hostname unchanged; name_sanitize() makes it safe for file names.
  std::string hostname_sanitized;
  base::Text vorsk_version;  // never set for a controller
  // Uptime in days with fraction. Absent means "never computed" (the session has not
  // read it); such a value is shown as the integer 0 where it is printed.
  std::optional<double> uptime_days;
  bool useipv6 = false;  // IPv6 rule: ipaddr contains ":"
  base::Text pasw_enable;  // wlc_enable when given, else wlc_pasw
  bool complete = false;  // never changed for a controller
  int retrycount = 0;     // never changed
};

}  // namespace marrik
