// Wlc: the record of a first-generation controller (Gallix software, one CLI level,
// no enable step, no sanitized name: file names use `hostname` unchanged).
//
// Ownership: created by the settings reader and used by one controller
// worker at a time; a session opened on it fills in the learned fields, and the worker
// holds that session, not the record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "marrik/controller.hpp"
#include "base/date_time.hpp"
#include "base/text.hpp"

namespace marrik {

// Constructor parameters in the order the record lists them. Every member has a
// default member initializer so that callers may name only some of them with
// designated initializers: Wlc w({.hostname = "north", .ipaddr = "10.0.0.1", .mode = "ssh"});
struct WlcParams {
  std::string hostname{};
  std::string ipaddr{};
  base::Text username{};
  base::Text password{};
  base::Text mode{};
  std::optional<int> port{};  // 0 or absent: not given
  int generation = 0;  // 0: not polled; else 1
  base::Text ap_mode{};
  base::Text ap_pasw{};
  base::Text ap_user{};
  base::Text ap_enable{};
};

struct Wlc : Controller {
  explicit Wlc(WlcParams p);

  base::Text certsubject;                    // name of the device certificate
  std::optional<base::DateTime> certexpire;  // end of the certificate's validity, as printed
  std::optional<long> certdaystogo;          // whole days to certexpire, negative once expired
};

}  // namespace marrik
