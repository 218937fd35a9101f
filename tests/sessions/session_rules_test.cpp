// Session rules against lab devices with faults: known hosts, refused enable and login
// passwords, a privileged prompt right after login, time limits and the device
// deadline, closed channels, device questions and pagers, split prompts and text that is
// not clean UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "marrik/ap_session.hpp"
#include "marrik/cli_exchange.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/nexar_session.hpp"
#include "marrik/ssh.hpp"
#include "marrik/wlc_session.hpp"
#include "support/test_support.hpp"
#include "sessions/lab_env.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"

using namespace marrik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kFleet = R"({
  "defaults": {"telnet": 0, "ssh": 0, "password": "pw", "enable_password": "en"},
  "devices": [
    {"name": "plain", "kind": "vorsk", "address": "127.89.0.1"},
    {"name": "noenable", "kind": "vorsk", "address": "127.89.0.2", "faults": {"wrong_enable": true}},
    {"name": "privileged", "kind": "gen2", "address": "127.89.0.3", "start_enabled": true},
    {"name": "quiet", "kind": "vorsk", "address": "127.89.0.4", "faults": {"silent_after_commands": 8}},
    {"name": "quiet-telnet", "kind": "vorsk", "address": "127.89.0.10", "faults": {"silent_after_commands": 7}},
    {"name": "closing", "kind": "gen2", "address": "127.89.0.5", "faults": {"close_in_command": 3}},
    {"name": "asking", "kind": "gen1", "address": "127.89.0.6", "page_lines": 3,
     "replies": {"clear stats": {"output": "Clearing.", "questions": ["Are you sure? (y/n) "], "after": "Done."},
                 "show long": "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8"}},
    {"name": "confirming", "kind": "vorsk", "address": "127.89.0.7",
     "replies": {"clear counters": {"output": "", "questions": ["Clear all counters [confirm]"], "after": "Cleared."}}},
    {"name": "split", "kind": "vorsk", "address": "127.89.0.8",
     "faults": {"split_prompt": {"pause_ms": 200, "dialogues": true}}},
    {"name": "garbled", "kind": "tillo", "address": "127.89.0.9", "model": "OVN-T4100I-E",
     "faults": {"invalid_utf8": ["show clock"], "split_utf8": ["show inventory"]}},
    {"name": "refusing", "kind": "gen1", "address": "127.89.0.11", "max_login_failures": 0,
     "faults": {"reject_password": true}},
    {"name": "mute", "kind": "gen1", "address": "127.89.0.12", "faults": {"silent": "after_login"}},
    {"name": "chatty", "kind": "vorsk", "address": "127.89.0.13", "faults": {"endless_output": "show tech"}}
  ]})";


template <class Record>
std::shared_ptr<Record> record(const std::string& name, const std::string& mode);

template <>
std::shared_ptr<Ap> record<Ap>(const std::string& name, const std::string& mode) {
  const auto& d = LabEnv::lab->device(name);
  return std::make_shared<Ap>(ApParams{.hostname = name,
                                       .ipaddr = d.address,
                                       .mode = mode,
                                       .port = mode == "ssh" ? *d.ssh_port : *d.telnet_port,
                                       .ap_user = d.user,
                                       .ap_pasw = d.password,
                                       .ap_enable = d.enable_password});
}

template <>
std::shared_ptr<Nexar> record<Nexar>(const std::string& name, const std::string& mode) {
  const auto& d = LabEnv::lab->device(name);
  return std::make_shared<Nexar>(NexarParams{.hostname = name,
                                             .ipaddr = d.address,
                                             .mode = mode,
                                             .port = mode == "ssh" ? *d.ssh_port : *d.telnet_port,
                                             .wlc_user = d.user,
                                             .wlc_pasw = d.password,
                                             .wlc_enable = d.enable_password});
}

std::shared_ptr<Wlc> wlc_record(const std::string& name, const std::string& mode) {
  const auto& d = LabEnv::lab->device(name);
  return std::make_shared<Wlc>(WlcParams{.hostname = name,
                                         .ipaddr = d.address,
                                         .username = d.user,
                                         .password = d.password,
                                         .mode = mode,
                                         .port = mode == "ssh" ? *d.ssh_port : *d.telnet_port});
}

long count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

devsim::Fleet lab_fleet() { return devsim::parse_fleet(nlohmann::json::parse(kFleet)); }

TEST(SessionRules, KnownHostsRecordFirstContactAndRefuseAChangedKey) {
  ApSession(record<Ap>("plain", "ssh"), LabEnv::policy).close();
  const fs::path known = LabEnv::policy.host_keys->path();
  std::string recorded = testsupport::read_file(known);
  EXPECT_NE(recorded.find("127.89.0.1"), std::string::npos) << recorded;
  ApSession(record<Ap>("plain", "ssh"), LabEnv::policy).close();  // known now: accepted again

  LabEnv::lab->rotate_host_key("plain");
  std::string err = failure_of([] { ApSession s(record<Ap>("plain", "ssh"), LabEnv::policy); });
  EXPECT_NE(err.find("host key of 127.89.0.1 has changed"), std::string::npos) << err;
  EXPECT_EQ(testsupport::read_file(known), recorded);  // the old key stays on record
}

TEST(SessionRules, RefusedEnablePasswordAfterFiveTries) {
  // Both transports recognise the refusal (the user prompt again) and ask five times.
  for (const char* mode : {"ssh", "telnet"}) {
    SCOPED_TRACE(mode);
    auto before = LabEnv::lab->transcript().lines("noenable").size();
    auto start = Clock::now();
    std::string err = failure_of([&] { ApSession s(record<Ap>("noenable", mode), LabEnv::policy); });
    EXPECT_EQ(err, "Incorrect enable password.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    auto lines = LabEnv::lab->transcript().lines("noenable");
    std::vector<std::string> session(lines.begin() + long(before), lines.end());
    EXPECT_EQ(count(session, "enable"), 5) << testing::PrintToString(session);
  }
}

TEST(SessionRules, FirstGenerationLoginRefusedAfterThreePasswords) {
  // A controller that asks again after every password, without ever hanging up.
  for (const char* mode : {"telnet", "ssh"}) {
    SCOPED_TRACE(mode);
    LabEnv::lab->transcript().clear();
    std::string err = failure_of([&] { WlcSession s(wlc_record("refusing", mode), LabEnv::policy); });
    if (std::string(mode) == "telnet") {
      EXPECT_EQ(err, "WLC refusing (127.89.0.11): login refused");
      EXPECT_EQ(count(LabEnv::lab->transcript().lines("refusing"), "pw"), 3);
    } else {
      EXPECT_NE(err.find("authentication failed"), std::string::npos) << err;  // refused before the shell
    }
  }
}

TEST(SessionRules, DeviceDeadlineEndsEveryWait) {
  using std::chrono::milliseconds;
  // Telnet: a controller that never shows its prompt after the login, where the
  // dialogue alone would wait 60 s.
  {
    DeviceDeadline deadline(milliseconds(1500));
    auto start = Clock::now();
    EXPECT_EQ(failure_of([] { WlcSession s(wlc_record("mute", "telnet"), LabEnv::policy); }), "device deadline passed");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  }
  // SSH: a command whose output never ends, which no receive limit would stop.
  auto ap = record<Ap>("chatty", "ssh");
  ApSession s(ap, LabEnv::policy);
  s.getapinfo();
  {
    DeviceDeadline deadline(milliseconds(1500));
    auto start = Clock::now();
    EXPECT_EQ(failure_of([&] { s.sendcommand("show tech", ap->hostname + "#", 1); }), "device deadline passed");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // Passed: the next connection fails at once.
    EXPECT_EQ(failure_of([&] { ApSession again(ap, LabEnv::policy); }), "device deadline passed");
  }
  // The scope ended: the thread has no deadline any more.
  EXPECT_FALSE(DeviceDeadline::current());
  ApSession(record<Ap>("plain", "telnet"), LabEnv::policy).close();
}

TEST(SessionRules, PrivilegedPromptRightAfterLogin) {
  for (const char* mode : {"telnet", "ssh"}) {
    SCOPED_TRACE(mode);
    LabEnv::lab->transcript().clear();
    auto n = record<Nexar>("privileged", mode);
    NexarSession s(n, LabEnv::policy);
    EXPECT_EQ(s.enable_status, 1);
    auto lines = LabEnv::lab->transcript().lines("privileged");
    EXPECT_EQ(count(lines, "en"), 0);  // no enable password was needed
    EXPECT_EQ(count(lines, "term len 0"), 1);
  }
}

TEST(SessionRules, TimeLimitIsTestedWhenAReceiveFails) {
  // The limit rule itself: "fsck" always gets 180 s, a zero timeout counts as none.
  EXPECT_EQ(command_limit("fsck flash:", 1, Seconds(20)), Seconds(180));
  EXPECT_EQ(command_limit("show x", 0, Seconds(20)), Seconds(20));
  EXPECT_EQ(command_limit("show x", 10, Seconds(20)), Seconds(10));

  // A device gone silent: with a 1 s limit and 1 s receives, the command fails at
  // the first receive failure that ends after the limit, not before it.
  auto ap = record<Ap>("quiet", "ssh");
  ApSession s(ap, LabEnv::policy, SessionTiming{Seconds(20), std::chrono::milliseconds(1000)});
  s.getapinfo();
  // Over SSH the login counts eight command lines, "show inventory" is the ninth.
  s.sendcommand("show clock", ap->hostname + "#", 1);
  auto start = Clock::now();
  std::string err = failure_of([&] { s.sendcommand("show inventory", ap->hostname + "#", 1); });
  auto waited = Clock::now() - start;
  EXPECT_EQ(err, "Timeout while running command: show inventory (1)");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // Over Telnet a command that reaches its limit fails the same way, so that output
  // arriving late cannot be taken for the reply of the next command.
  auto t = record<Ap>("quiet-telnet", "telnet");
  ApSession ts(t, LabEnv::policy);
  ts.getapinfo();
  ts.sendcommand("show clock", t->hostname + "#", 1);
  EXPECT_EQ(failure_of([&] { ts.sendcommand("show inventory", t->hostname + "#", 1); }),
            "Timeout while running command: show inventory (1)");
}

TEST(SessionRules, ChannelClosedDuringACommand) {
  auto n = record<Nexar>("closing", "ssh");
  NexarSession s(n, LabEnv::policy);
  std::string err = failure_of([&] { s.getNexarinfo(); });
  EXPECT_EQ(err, "The session to the Nexar was closed while running command: show version");

  auto t = record<Nexar>("closing", "telnet");
  EXPECT_NE(failure_of([&] {
              NexarSession ts(t, LabEnv::policy);
              ts.getNexarinfo();
            }),
            "");
}

TEST(SessionRules, QuestionsAndPagersAreAnswered) {
  for (const char* mode : {"telnet", "ssh"}) {
    SCOPED_TRACE(mode);
    WlcSession s(wlc_record("asking", mode), LabEnv::policy);
    std::string cleared = s.sendcommand("clear stats");
    EXPECT_NE(cleared.find("(y/n)"), std::string::npos);
    EXPECT_NE(cleared.find("Done."), std::string::npos);
    std::string longer = s.sendcommand("show long");
    EXPECT_NE(longer.find("8"), std::string::npos) << longer;
    EXPECT_NE(longer.find("--More-- or (q)uit"), std::string::npos);
  }
  auto ap = record<Ap>("confirming", "ssh");
  ApSession s(ap, LabEnv::policy);
  s.getapinfo();
  EXPECT_NE(s.sendcommand("clear counters", ap->hostname + "#").find("Cleared."), std::string::npos);
}

TEST(SessionRules, SplitPromptsInDialogues) {
  // Telnet waits judge all received text, so a prompt in two pieces is found.
  auto t = record<Ap>("split", "telnet");
  ApSession ts(t, LabEnv::policy);
  ts.getapinfo();
  EXPECT_EQ(ts.enable_status, 1);
  // SSH dialogues judge each chunk alone: the enable prompt in two pieces is missed
  // and the dialogue ends at the next receive time limit.
  std::string err = failure_of([] {
    ApSession s(record<Ap>("split", "ssh"), LabEnv::policy,
                SessionTiming{Seconds(20), std::chrono::milliseconds(1000)});
  });
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;
}

TEST(SessionRules, TextThatIsNotCleanUtf8IsKept) {
  for (const char* mode : {"telnet", "ssh"}) {
    SCOPED_TRACE(mode);
    auto ap = record<Ap>("garbled", mode);
    ApSession s(ap, LabEnv::policy);
    s.getapinfo();
    std::string clock = s.sendcommand("show clock", ap->hostname + "#", 10);
    EXPECT_NE(clock.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(clock.find(ap->hostname + "#"), std::string::npos);
    std::string inventory = s.sendcommand("show inventory", ap->hostname + "#", 10);
    EXPECT_EQ(inventory.find("\xEF\xBF\xBD"), std::string::npos);
  }
}
