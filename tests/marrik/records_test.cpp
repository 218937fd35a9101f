// Tests of the device records: the port, IPv6, enable-password, credential
// and mode rules, name_sanitize, dumpdetails, the defaults and the constructor error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrik/ap.hpp"
#include "marrik/controller.hpp"
#include "base/date_time.hpp"
#include "marrik/nexar.hpp"
#include "marrik/record_error.hpp"
#include "marrik/wlc.hpp"

using marrik::Ap;
using marrik::ApParams;
using marrik::Controller;
using base::DateTime;
using marrik::Nexar;
using marrik::NexarParams;
using marrik::RecordError;
using base::Text;
using marrik::Wlc;
using marrik::WlcParams;

namespace {

// Builds Wlc, Nexar and Ap records from parameter structs and compares the fields their
// constructors derive: port, IPv6 flag, credentials, mode and names. Most tests walk a table of
// cases, with base::show and show_port naming the failing row in the trace. record_kinds() puts
// the three types behind one call, so one port table serves them all. An Ap holds its owner
// weakly, so tests that give it one keep the owner in a shared_ptr of their own while they look at
// it.
std::string show_port(const std::optional<int>& p) { return p ? std::to_string(*p) : "absent"; }

// The port of each record kind made with the given mode and port.
struct RecordKind {
  const char* name;
  // The arguments go mode first, then port, while marrik::port_rule takes the port first.
  std::function<std::optional<int>(const Text&, std::optional<int>)> port_of;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid for the loops that use it.
const std::vector<RecordKind>& record_kinds() {
  static const std::vector<RecordKind> kinds{
      {"Wlc",
       [](const Text& mode, std::optional<int> port) {
         // The record is a temporary that ends with this statement; its port is copied out as the
         // return value, so nothing refers to the record afterwards.
         return Wlc({.hostname = "north", .ipaddr = "10.0.0.1", .mode = mode, .port = port}).port;
       }},
      {"Nexar",
       [](const Text& mode, std::optional<int> port) {
         return Nexar({.hostname = "core", .ipaddr = "10.0.0.2", .mode = mode, .port = port}).port;
       }},
      {"Ap",
       [](const Text& mode, std::optional<int> port) {
         return Ap({.hostname = "ap1", .ipaddr = "10.0.0.3", .mode = mode, .port = port}).port;
       }},
  };
  return kinds;
}

}  // namespace

TEST(Records, PortRuleForEveryRecordKind) {
  struct Case {
    Text mode;
    std::optional<int> port;
    std::optional<int> expected;
    bool ap_too;  // an Ap without mode, owner and port cannot be built
  };
  // A given port wins over the mode, so "ssh" with 2222 gives 2222. Without one the mode decides:
  // "ssh" gives 22, "telnet" gives 23, and any other text tried here, even "SSH", gives no port.
  // An empty mode with port 0 ends like the row with both absent.
  const std::vector<Case> cases{
      {"ssh", std::nullopt, 22, true},
      {"telnet", std::nullopt, 23, true},
      {"ssh", 2222, 2222, true},
      {"telnet", 2222, 2222, true},
      {std::nullopt, 2222, 2222, true},
      {"ssh", 0, 22, true},     // port 0: not given (also what an empty port text becomes)
      {"telnet", 0, 23, true},
      {"serial", std::nullopt, std::nullopt, true},
      {"SSH", std::nullopt, std::nullopt, true},  // modes are compared exactly
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"", 0, std::nullopt, false},
  };
  for (const auto& kind : record_kinds()) {
    for (const auto& c : cases) {
      // The name is a char pointer, so it is made a string first; a bare == would compare
      // addresses, not text.
      if (!c.ap_too && std::string(kind.name) == "Ap") continue;
      SCOPED_TRACE(std::string(kind.name) + " mode=" + base::show(c.mode) +
                   " port=" + show_port(c.port));
      EXPECT_EQ(kind.port_of(c.mode, c.port), c.expected);
      // The free function gets the same row, which ties the constructors and the shared rule to
      // one table.
      EXPECT_EQ(marrik::port_rule(c.port, c.mode), c.expected);
    }
  }
}

TEST(Records, Ipv6RuleIsAColonTest) {
  struct Case {
    std::string ipaddr;
    bool expected;
  };
  // Only the colon counts: the mapped address with dots in it is still IPv6, and a host name or an
  // empty address is not.
  const std::vector<Case> cases{
      {"fe80::1", true},
      {"2001:db8::10", true},
      {"::ffff:10.0.0.1", true},
      {"10.0.0.1", false},
      {"ap-north-1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipaddr);
    EXPECT_EQ(Nexar({.hostname = "core", .ipaddr = c.ipaddr, .mode = "ssh"}).useipv6, c.expected);
    EXPECT_EQ(Ap({.hostname = "ap1", .ipaddr = c.ipaddr, .mode = "ssh"}).useipv6, c.expected);
  }
}

TEST(Records, EnablePasswordFallsBackToLoginPassword) {
  struct Case {
    Text password;
    Text enable;
    Text expected;
  };
  // An empty enable password counts as not given, so "pw" with "" yields "pw". The last two rows
  // show that the fallback copies the login password as it is: an absent one stays absent and an
  // empty one stays empty.
  const std::vector<Case> cases{
      {"pw", "en", "en"},
      {"pw", "", "pw"},
      {"pw", std::nullopt, "pw"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("password=" + base::show(c.password) + " enable=" + base::show(c.enable));
    // The rule is checked on three paths: a Nexar fed by its wlc_ parameters, an Ap with its own
    // ap_ parameters, and an Ap that takes its credentials from an owner. Designated initialisers
    // must follow the order in which the struct declares its members, so new ones have to be
    // slotted in there.
    Nexar n({.hostname = "core",
             .ipaddr = "10.0.0.2",
             .mode = "ssh",
             .wlc_user = "admin",
             .wlc_pasw = c.password,
             .wlc_enable = c.enable});
    EXPECT_EQ(n.username, Text("admin"));
    EXPECT_EQ(n.password, c.password);
    EXPECT_EQ(n.pasw_enable, c.expected);

    Ap own({.hostname = "ap1",
            .ipaddr = "10.0.0.3",
            .mode = "ssh",
            .ap_user = "apadmin",
            .ap_pasw = c.password,
            .ap_enable = c.enable});
    EXPECT_EQ(own.password, c.password);
    EXPECT_EQ(own.pasw_enable, c.expected);

    auto owner = std::make_shared<Wlc>(WlcParams{.hostname = "north",
                                                 .ipaddr = "10.0.0.1",
                                                 .ap_mode = "ssh",
                                                 .ap_pasw = c.password,
                                                 .ap_user = "apadmin",
                                                 .ap_enable = c.enable});
    // No mode is given here; the owner's ap_mode of "ssh" supplies it, and without an owner this
    // record could not be built.
    Ap owned({.hostname = "ap2", .ipaddr = "10.0.0.4", .controller = owner});
    EXPECT_EQ(owned.password, c.password);
    EXPECT_EQ(owned.pasw_enable, c.expected);
  }
}

TEST(Records, OwnerCredentialsOverrideGivenOnesAndAreCopied) {
  // Each owner carries two logins, its own (wlcuser) and the one for its APs (owner-user). An Ap
  // that picked up the controller's own login would fail the comparisons below.
  std::vector<std::shared_ptr<Controller>> owners{
      std::make_shared<Wlc>(WlcParams{.hostname = "north",
                                      .ipaddr = "10.0.0.1",
                                      .username = "wlcuser",
                                      .password = "wlcpw",
                                      .ap_mode = "ssh",
                                      .ap_pasw = "owner-pw",
                                      .ap_user = "owner-user",
                                      .ap_enable = "owner-en"}),
      std::make_shared<Nexar>(NexarParams{.hostname = "core",
                                          .ipaddr = "10.0.0.2",
                                          .wlc_user = "wlcuser",
                                          .wlc_pasw = "wlcpw",
                                          .ap_mode = "ssh",
                                          .ap_user = "owner-user",
                                          .ap_pasw = "owner-pw",
                                          .ap_enable = "owner-en"}),
  };
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner->hostname);
    // The Ap gets credentials of its own as well, and all three must lose to the owner's.
    Ap ap({.hostname = "ap1",
           .ipaddr = "10.0.0.3",
           .controller = owner,
           .ap_user = "own-user",
           .ap_pasw = "own-pw",
           .ap_enable = "own-en"});
    EXPECT_EQ(ap.controller.lock(), owner);
    EXPECT_EQ(ap.username, Text("owner-user"));
    EXPECT_EQ(ap.password, Text("owner-pw"));
    EXPECT_EQ(ap.pasw_enable, Text("owner-en"));

    // Copied at construction: later changes to the owner do not reach the AP.
    owner->ap_user = "changed";
    // The port is checked along with the mode: had the Ap looked at its owner again, "telnet"
    // would have turned 22 into 23.
    owner->ap_mode = "telnet";
    EXPECT_EQ(ap.username, Text("owner-user"));
    EXPECT_EQ(ap.mode, Text("ssh"));
    EXPECT_EQ(ap.port, 22);
  }
}

TEST(Records, ApModeComesFromOwnerUnlessGiven) {
  struct Case {
    Text owner_ap_mode;
    Text mode;
    std::optional<int> port;
    Text expected_mode;
    std::optional<int> expected_port;
  };
  // The record's own mode comes first, and an empty one counts as not given. The port then follows
  // the mode that was settled on: owner "ssh" with own "telnet" gives 23, not 22. A given port
  // such as 2323 stays whatever the mode's origin.
  const std::vector<Case> cases{
      {"ssh", std::nullopt, std::nullopt, "ssh", 22},
      {"ssh", "", std::nullopt, "ssh", 22},
      {"ssh", "telnet", std::nullopt, "telnet", 23},
      {"telnet", std::nullopt, 2323, "telnet", 2323},
      // An owner without an AP mode: the record is built, with neither mode nor port.
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("owner ap_mode=" + base::show(c.owner_ap_mode) + " mode=" + base::show(c.mode));
    auto owner = std::make_shared<Nexar>(
        NexarParams{.hostname = "core", .ipaddr = "10.0.0.2", .mode = "ssh", .ap_mode = c.owner_ap_mode});
    Ap ap({.hostname = "ap1", .ipaddr = "10.0.0.3", .mode = c.mode, .controller = owner, .port = c.port});
    EXPECT_EQ(ap.mode, c.expected_mode);
    EXPECT_EQ(ap.port, c.expected_port);
  }
}

TEST(Records, ApWithoutModeOwnerAndPortCannotBeBuilt) {
  // The three rows are one situation to the constructor: an empty mode and port 0 both count as
  // not given, so each must give the same message.
  const std::vector<ApParams> cases{
      {.hostname = "ap9", .ipaddr = "10.9.9.9"},
      {.hostname = "ap9", .ipaddr = "10.9.9.9", .mode = ""},
      {.hostname = "ap9", .ipaddr = "10.9.9.9", .port = 0},
  };
  for (const auto& c : cases) {
    // The exception is caught by hand because its text is compared too. ADD_FAILURE does not end
    // the test, so the remaining rows still run.
    try {
      Ap ap(c);
      ADD_FAILURE() << "no RecordError";
    } catch (const RecordError& e) {
      EXPECT_EQ(std::string(e.what()),
                "AP ap9 (10.9.9.9): no access mode (telnet or ssh) and no port given");
    }
  }
  // With a port the record is built without a mode.
  Ap with_port({.hostname = "ap9", .ipaddr = "10.9.9.9", .port = 2222});
  // The mode stays absent; it is not worked back from the port.
  EXPECT_EQ(with_port.mode, std::nullopt);
  EXPECT_EQ(with_port.port, 2222);
}

TEST(Records, NameSanitize) {
  // The name holds both characters that get replaced: the slash becomes a hyphen and each dot an
  // underscore. The hostname itself must come through unchanged.
  Nexar n({.hostname = "Bldg/1.Floor.2", .ipaddr = "10.0.0.2", .mode = "ssh"});
  Ap ap({.hostname = "Bldg/1.Floor.2", .ipaddr = "10.0.0.3", .mode = "ssh"});
  // The initial value is the name unchanged; name_sanitize() makes it safe.
  EXPECT_EQ(n.hostname_sanitized, "Bldg/1.Floor.2");
  EXPECT_EQ(ap.hostname_sanitized, "Bldg/1.Floor.2");
  n.name_sanitize();
  ap.name_sanitize();
  EXPECT_EQ(n.hostname_sanitized, "Bldg-1_Floor_2");
  EXPECT_EQ(ap.hostname_sanitized, "Bldg-1_Floor_2");
  EXPECT_EQ(n.hostname, "Bldg/1.Floor.2");
  EXPECT_EQ(ap.hostname, "Bldg/1.Floor.2");
  // Nothing else changes; a later hostname is picked up by the next call.
  ap.hostname = "a b:c/d";
  ap.name_sanitize();
  // Blanks and colons are kept; only the slash changes in this name.
  EXPECT_EQ(ap.hostname_sanitized, "a b:c-d");
}

TEST(Records, DumpdetailsHasNoPasswords) {
  Ap ap({.hostname = "ap1",
         .ipaddr = "10.0.0.1",
         .basemac = "",
         .ethmac = "aa:bb:cc:dd:ee:ff",
         .mode = "ssh",
         .ap_user = "admin",
         .ap_pasw = "s3cret",
         .ap_enable = "en4ble"});
  // The order is host name, base MAC, Ethernet MAC, address, user name. The base MAC was given as
  // empty and stays an empty text, not an absent one.
  EXPECT_EQ(ap.dumpdetails(),
            marrik::ApDetails("ap1", Text(""), Text("aa:bb:cc:dd:ee:ff"), "10.0.0.1", Text("admin")));
  const std::string text = ap.dumpdetails_text();
  EXPECT_EQ(text, "('ap1', '', 'aa:bb:cc:dd:ee:ff', '10.0.0.1', 'admin')");
  // The exact comparison above already excludes the passwords, but these two lines state the rule
  // apart from the format and still hold it if the expected text is edited.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("en4ble"), std::string::npos);

  // Absent values show as None; quotes and backslashes are escaped.
  Ap odd({.hostname = "it's\\ap", .ipaddr = "fe80::1", .mode = "telnet"});
  // With the C++ escapes taken away, the name it's\ap is printed as 'it\'s\\ap'. None stands
  // without quotes, which keeps an absent value apart from an empty one, shown as ''.
  EXPECT_EQ(odd.dumpdetails_text(), "('it\\'s\\\\ap', None, None, 'fe80::1', None)");
}

TEST(Records, InitialValues) {
  Nexar n({.hostname = "core", .ipaddr = "10.0.0.2", .mode = "ssh", .generation = 2});
  // A Nexar starts with a fixed part number, while the part number of a Wlc stays absent.
  EXPECT_EQ(n.pn, Text("Nexar-Quarn"));
  EXPECT_EQ(n.generation, 2);
  EXPECT_FALSE(n.uptime_days.has_value());
  EXPECT_FALSE(n.vorsk_version.has_value());
  EXPECT_FALSE(n.version.has_value());
  EXPECT_FALSE(n.uptime.has_value());
  EXPECT_FALSE(n.complete);
  EXPECT_EQ(n.retrycount, 0);
  EXPECT_EQ(n.ap_count, 0);
  EXPECT_TRUE(n.aps.empty());

  // No mode is given and there is no AP mode either; a Wlc is built all the same, unlike an Ap.
  Wlc w({.hostname = "north", .ipaddr = "10.0.0.1", .username = "u", .password = "p", .generation = 1});
  EXPECT_EQ(w.generation, 1);
  EXPECT_FALSE(w.pn.has_value());
  EXPECT_FALSE(w.certsubject.has_value());
  EXPECT_FALSE(w.certexpire.has_value());
  EXPECT_FALSE(w.certdaystogo.has_value());

  // The parameter is called ap_pn, but the value ends up in the record's pn.
  Ap ap({.hostname = "ap1", .ipaddr = "10.0.0.3", .mode = "ssh", .location = "Hall", .ap_pn = "OVN-T6250E-B"});
  EXPECT_EQ(ap.pn, Text("OVN-T6250E-B"));
  EXPECT_EQ(ap.location, Text("Hall"));
  // A weak pointer that was not given an owner reports expired, just like one whose owner has
  // gone, so the two cases cannot be told apart here.
  EXPECT_TRUE(ap.controller.expired());
  EXPECT_FALSE(ap.uptime_days.has_value());
  EXPECT_FALSE(ap.aptype.has_value());
  EXPECT_FALSE(ap.complete);
  EXPECT_EQ(Ap::tillo_pn, marrik::tillo_pn_pattern);
}

TEST(Records, ApMapKeepsListingOrderWithoutOwnershipCycle) {
  // The owner has to live in a shared_ptr, since the APs refer to it through a weak one.
  auto owner = std::make_shared<Nexar>(
      NexarParams{.hostname = "core", .ipaddr = "10.0.0.2", .ap_mode = "ssh"});
  auto first = std::make_shared<Ap>(ApParams{.hostname = "b", .ipaddr = "10.0.0.5", .controller = owner});
  auto second = std::make_shared<Ap>(ApParams{.hostname = "a", .ipaddr = "10.0.0.6", .controller = owner});
  auto again = std::make_shared<Ap>(ApParams{.hostname = "b", .ipaddr = "10.0.0.7", .controller = owner});
  owner->aps.set("b", first);
  owner->aps.set("a", second);
  owner->aps.set("b", again);  // a later line with the same name replaces in place
  std::vector<std::string> keys;
  // Replacing "b" must not move it: the order stays b, a although the newest value belongs to b.
  for (const auto& [name, ap] : owner->aps) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(owner->aps.at("b"), again);

  // The weak pointer watches without counting as an owner. The map holds its APs strongly, so a
  // strong reference back from an AP would form a cycle, and the reset below would not free the
  // Nexar.
  std::weak_ptr<Nexar> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired());  // the APs' back-references do not keep it alive
  // This AP outlives its owner because the test holds it too, so its back-reference can still be
  // asked.
  EXPECT_TRUE(again->controller.expired());
}

TEST(Records, DateTimeTextAndOrder) {
  // The two values differ by one second only, so the comparison has to reach the last field.
  // Single digits must be padded with a zero: month 3 prints as 03.
  DateTime a{2031, 3, 7, 4, 5, 6};
  DateTime b{2031, 3, 7, 4, 5, 7};
  EXPECT_EQ(a.str(), "2031-03-07 04:05:06");
  EXPECT_LT(a, b);
  EXPECT_EQ(a, (DateTime{2031, 3, 7, 4, 5, 6}));
  EXPECT_NE(a, b);
}
