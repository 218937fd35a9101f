// The three session kinds against the device lab, over Telnet and SSH.
#include <gtest/gtest.h>

#include <filesystem>

#include "marrik/ap_session.hpp"
#include "marrik/nexar_session.hpp"
#include "marrik/ssh.hpp"
#include "marrik/wlc_session.hpp"
#include "support/test_support.hpp"
#include "sessions/lab_env.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"

using namespace marrik;
using base::rstrip;

namespace {


// The reference points at a device owned by LabEnv::lab, so it holds until TearDown resets the
// lab. A kind absent from the fleet throws, which gtest reports as a failure of the calling test.
const devsim::Device& first_of(devsim::DeviceKind kind) {
  for (const auto& d : LabEnv::lab->devices())
    if (d->kind == kind) return *d;
  throw std::runtime_error("no such device kind in the fleet");
}

// Any mode other than "ssh" gets the Telnet port. The chosen port has to be set on the device,
// since it is dereferenced unchecked.
int port_of(const devsim::Device& d, const std::string& mode) {
  return mode == "ssh" ? *d.ssh_port : *d.telnet_port;
}

// The transcript belongs to the shared lab and no test here clears it, so lines from earlier
// sessions with the same device are still in it. The tests therefore look for a line's presence,
// not for its count.
std::vector<std::string> transcript(const devsim::Device& d) { return LabEnv::lab->transcript().lines(d.name); }

// The parameter is the transport, used both as the record's mode and to pick the port.
class Sessions : public testing::TestWithParam<std::string> {};

}  // namespace

// Called by LabEnv::SetUp before the first test runs. The plan has to yield at least one device of
// each kind passed to first_of.
devsim::Fleet lab_fleet() {
  devsim::FleetPlan plan;
  plan.telnet_port = 0;
  plan.ssh_port = 0;
  return devsim::generate_fleet(plan);
}

TEST_P(Sessions, FirstGenerationController) {
  const auto& d = first_of(devsim::DeviceKind::Gen1Controller);
  auto wlc = std::make_shared<Wlc>(WlcParams{.hostname = "from-settings",
                                             .ipaddr = d.address,
                                             .username = d.user,
                                             .password = d.password,
                                             .mode = GetParam(),
                                             .port = port_of(d, GetParam()),
                                             .ap_mode = "ssh",
                                             .ap_pasw = "ap-pw",
                                             .ap_user = "ap-user"});
  WlcSession s(wlc, LabEnv::policy);
  // Only the constructor has run so far, so the login itself must replace the configured name and
  // fill in version and uptime.
  EXPECT_NE(wlc->hostname, "from-settings");
  EXPECT_TRUE(wlc->version);
  EXPECT_TRUE(wlc->uptime);
  std::string out = s.sendcommand("show sysinfo");
  // The returned text includes the prompt that ended the command.
  EXPECT_EQ(rstrip(out).substr(rstrip(out).size() - 2), " >");

  auto listing = s.wlc_ap_list();
  std::vector<std::string> names;
  // next() hands out one access point at a time and a null pointer at the end; the totals below
  // are compared once the listing is drained.
  while (auto ap = listing.next()) {
    names.push_back(ap->hostname);
    // Login name and mode come from the controller's ap_user and ap_mode settings.
    EXPECT_EQ(ap->username, "ap-user");
    EXPECT_EQ(ap->mode, "ssh");
    EXPECT_TRUE(ap->pn);
  }
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(wlc->ap_count, long(names.size()));
  EXPECT_EQ(wlc->aps.size(), names.size());
  s.close();
}

TEST_P(Sessions, SecondGenerationController) {
  const auto& d = first_of(devsim::DeviceKind::Gen2Controller);
  auto nexar = std::make_shared<Nexar>(NexarParams{.hostname = "from-settings",
                                                   .ipaddr = d.address,
                                                   .mode = GetParam(),
                                                   .port = port_of(d, GetParam()),
                                                   .wlc_user = d.user,
                                                   .wlc_pasw = d.password,
                                                   .wlc_enable = d.enable_password,
                                                   .ap_mode = "telnet"});
  NexarSession s(nexar, LabEnv::policy);
  // Enable is already done by the constructor, while the name, version and uptime are checked only
  // after getNexarinfo().
  EXPECT_EQ(s.enable_status, 1);
  s.getNexarinfo();
  EXPECT_NE(nexar->hostname, "from-settings");
  EXPECT_TRUE(nexar->version);
  EXPECT_TRUE(nexar->uptime_days);
  // A name filter that matches nothing: the listing ends at once and aps stays empty, yet ap_count
  // still reports the access points on the controller.
  auto listing = s.wlc_ap_list(std::string("no-such-ap"));
  EXPECT_EQ(listing.next(), nullptr);
  EXPECT_GT(nexar->ap_count, 0);
  EXPECT_TRUE(nexar->aps.empty());
  auto lines = transcript(d);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "term len 0"), lines.end());
  s.close();
}

TEST_P(Sessions, EveryApKind) {
  // Each kind is paired with the aptype text that getapinfo() must detect.
  const std::pair<devsim::DeviceKind, std::string> kinds[] = {{devsim::DeviceKind::VorskAp, "vorsk"},
                                                               {devsim::DeviceKind::TilloAp, "tillo"},
                                                               {devsim::DeviceKind::TilloQcaAp, "tillo_qca"},
                                                               {devsim::DeviceKind::TilloBcmAp, "tillo_bcm"}};
  for (const auto& [kind, type] : kinds) {
    SCOPED_TRACE(type);
    const auto& d = first_of(kind);
    auto ap = std::make_shared<Ap>(ApParams{.hostname = "listed-name",
                                            .ipaddr = d.address,
                                            .mode = GetParam(),
                                            .port = port_of(d, GetParam()),
                                            .ap_user = d.user,
                                            .ap_pasw = d.password,
                                            .ap_enable = d.enable_password});
    ApSession s(ap, LabEnv::policy);
    s.getapinfo();
    EXPECT_EQ(ap->aptype, type);
    EXPECT_TRUE(ap->pn);
    EXPECT_TRUE(ap->imagename);
    EXPECT_TRUE(ap->capwap_version);
    EXPECT_NE(ap->hostname, "listed-name");
    // The prompt is built from the hostname getapinfo() has just put in place of "listed-name", so
    // this call has to come after it. The 10 is the time limit in seconds.
    std::string out = s.sendcommand("show clock", ap->hostname + "#", 10);
    EXPECT_NE(out.find(ap->hostname + "#"), std::string::npos);
    // Certificate details are read and checked for this type alone.
    if (type == "vorsk") {
      s.getcertinfo();
      EXPECT_TRUE(ap->complete);
      EXPECT_TRUE(ap->certexpire);
    }
    auto lines = transcript(d);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug capwap con cli"), lines.end());
    s.close();
  }
}

// Each TEST_P runs once per value, index 0 for Telnet and 1 for SSH:
// Transports/Sessions.EveryApKind/1 is the SSH run.
INSTANTIATE_TEST_SUITE_P(Transports, Sessions, testing::Values("telnet", "ssh"));
