// Ap: the record of an access point (Vorsk or Tillo software).
//
// Ownership: created by the settings reader and the AP inventory import or by a controller session's AP listing, and held by
// shared_ptr. One created by an AP listing is referenced twice: by its controller's
// `aps` map and by the AP-input queue, then the AP worker that takes it. It is written
// by one thread at a time (its creator, then that worker); records are not locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "marrik/ap_models.hpp"
#include "base/date_time.hpp"
#include "base/text.hpp"

namespace marrik {

struct Controller;

// Constructor parameters in the order the record lists them. Every member has a
// default member initializer so that callers may name only some of them with
// designated initializers: Ap a({.hostname = "ap1", .ipaddr = "10.0.0.1", .mode = "ssh"});
struct ApParams {
  std::string hostname{};
  std::string ipaddr{};
  base::Text basemac{};  // empty text when the source gives no base radio MAC
  base::Text ethmac{};
  base::Text mode{};
  std::shared_ptr<Controller> controller{};  // the owning controller, of either generation
  std::optional<int> port{};            // 0 or absent: not given
  base::Text ap_user{};    // ignored when an owner is given
  base::Text ap_pasw{};    // ignored when an owner is given
  base::Text ap_enable{};  // ignored when an owner is given
  base::Text location{};
  base::Text ap_pn{};
};

// (hostname, basemac, ethmac, ipaddr, username): never a password.
using ApDetails = std::tuple<std::string, base::Text, base::Text, std::string, base::Text>;

struct Ap {
  // Credentials, mode and port follow the record rules: with an owner, username,
  // password and pasw_enable are copied from the owner's ap_user, ap_pasw and
  // ap_enable (the own ap_* parameters are ignored); pasw_enable not given falls back
  // to password; mode is the own mode when given, else the owner's ap_mode. Values
  // are copied now: later changes to the owner do not reach this record.
  // Throws RecordError when no mode is given, there is no owner and no port.
  explicit Ap(ApParams p);

  // Recomputes hostname_sanitized from hostname ("/" -> "-", "." -> "_").
  void name_sanitize();

  // The five values logged as "AP details: {}".
  ApDetails dumpdetails() const;
  // dumpdetails() as a parenthesised list: "('ap1', '', 'aa:bb:cc:dd:ee:ff', '10.0.0.1',
  // 'admin')"; texts in single quotes with \ and ' escaped by a backslash, an absent
  // value as None.
  std::string dumpdetails_text() const;

  // Tells Tillo models from Vorsk models; matched anchored at the start of pn.
  static constexpr std::string_view tillo_pn = marrik::tillo_pn_pattern;

  std::string hostname;            // replaced by the name in the AP's prompt
  std::string hostname_sanitized;  // starts as hostname unchanged; see name_sanitize()
  std::string ipaddr;
  base::Text vorsk_version;
  base::Text capwap_version;
  base::Text aptype;     // "vorsk", "tillo", "tillo_qca" or "tillo_bcm"
  base::Text ap_family;  // hardware family word from the version banner
  // Uptime in days with fraction. Absent means "never computed" (the session has not
  // read it); such a value is shown as the integer 0 where it is printed.
  std::optional<double> uptime_days;
  base::Text imagename;  // image family name of the model
  bool useipv6 = false;  // IPv6 rule: ipaddr contains ":"
  // The owning controller; weak because the controller's aps map holds this record.
  std::weak_ptr<Controller> controller;
  base::Text username;
  base::Text password;
  base::Text pasw_enable;
  base::Text mode;          // "telnet" or "ssh"; absent when neither given nor owned
  std::optional<int> port;  // port rule with mode
  base::Text basemac;
  base::Text ethmac;
  base::Text location;
  base::Text pn;  // model (part number), from ap_pn
  base::Text serial;
  base::Text certtype;  // "MIC", "LSC" or "SSC"
  base::Text certsubject;
  std::optional<base::DateTime> certexpire;
  std::optional<long> certdaystogo;
  bool complete = false;  // on once the certificate has been read
  int retrycount = 0;     // never changed
};

}  // namespace marrik
