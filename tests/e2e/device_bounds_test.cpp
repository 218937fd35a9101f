// Whole runs against devices that try to hold the poller: controllers that accept an
// SSH connection and then stall before any login, devices that flood Telnet option
// requests and never read, and APs whose replies run to many times the output limit.
// Each must fail on its own bound, with the run ending long before any device deadline.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "base/text.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The line of the summary's error section that starts so, without its count.
std::string error_starting(const std::string& out, const std::string& start) {
  for (const auto& line : error_lines(out))
    if (line.rfind(start, 0) == 0) return line.substr(0, line.rfind(": "));
  return {};
}

// Every log file of the run.
std::string log_text(const Site& site) {
  std::string text;
  for (const auto& e : fs::directory_iterator(site.dir / "logs")) text += read_file(e.path());
  return text;
}

}  // namespace

// A first-generation controller whose SSH service says nothing, or stalls in the key
// exchange, fails as an AP with the same fault does and when it does, not at the end of
// a device deadline of half an hour.
TEST(DeviceBounds, StalledSshControllerFailsAsAnApDoes) {
  Site site;
  site.start(R"({"devices": [
    {"name": "mute", "kind": "gen1", "address": "127.88.30.1", "faults": {"stall": "ssh_banner"}},
    {"name": "stuck", "kind": "gen1", "address": "127.88.30.2", "faults": {"stall": "ssh_key_exchange"}},
    {"name": "mute-ap", "kind": "vorsk", "address": "127.88.31.1", "faults": {"stall": "ssh_banner"}},
    {"name": "stuck-ap", "kind": "vorsk", "address": "127.88.31.2", "faults": {"stall": "ssh_key_exchange"}}
  ]})");
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\nconcurrent_conn = 2\ndevice_deadline = 1800\n") + kCreds,
                "[WLC-mute]\nipaddr = 127.88.30.1\nmode = ssh\n"
                "[WLC-stuck]\nipaddr = 127.88.30.2\nmode = ssh\n"
                "[AP-List]\nmute-ap = 127.88.31.1\nstuck-ap = 127.88.31.2\n");
  const auto start = Clock::now();
  auto r = site.run();
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.timed_out) << r.out;
  // The connect limits are 40 s; this only tells them from the 30-minute deadline.
  EXPECT_LT(took, std::chrono::seconds(200));
  EXPECT_EQ(r.exit_status, 3) << r.err;
  const std::string text = log_text(site);
  for (const auto& [controller, ap] : {std::pair<std::string, std::string>{"mute", "127.88.31.1"},
                                       std::pair<std::string, std::string>{"stuck", "127.88.31.2"}}) {
    SCOPED_TRACE(controller);
    const std::string ap_error = error_starting(r.out, "AP connection error: SSH to " + ap + ":22: ");
    ASSERT_NE(ap_error, "") << r.out;
    EXPECT_EQ(ap_error.find("deadline"), std::string::npos) << ap_error;
    // The controller's error is the AP's, with the controller's address in it.
    const std::string address = controller == "mute" ? "127.88.30.1" : "127.88.30.2";
    const std::string wlc_error =
        base::replace_all(ap_error.substr(std::string("AP connection error: ").size()), ap, address);
    EXPECT_NE(text.find("Error: Connection failed to WLC: " + controller + " - " + wlc_error), std::string::npos)
        << wlc_error << "\n" << text;
  }
}

// A device that floods option requests and reads none of the answers fails the send
// after its session's time limit, with no device deadline to end it otherwise.
TEST(DeviceBounds, TelnetOptionFloodFailsAtTheSendLimit) {
  Site site;
  site.start(R"({"devices": [
    {"name": "chatter", "kind": "gen1", "address": "127.88.32.1", "faults": {"stall": "telnet_option_flood"}},
    {"name": "chatter-ap", "kind": "vorsk", "address": "127.88.33.1", "faults": {"stall": "telnet_option_flood"}}
  ]})");
  site.settings(std::string("wlc_type = 1\nap_mode = telnet\ndevice_deadline = 0\n") + kCreds,
                "[WLC-chatter]\nipaddr = 127.88.32.1\nmode = telnet\n"
                "[AP-List]\nchatter-ap = 127.88.33.1\n");
  auto r = site.run();
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.exit_status, 3) << r.err;
  EXPECT_EQ(error_lines(r.out), (std::set<std::string>{"AP connection error: telnet connection to 127.88.33.1:23: "
                                                        "send timed out after 20 s: the device reads nothing: 1",
                                                        "WLC connection error                    : 1"}))
      << r.out;
  EXPECT_NE(log_text(site).find("Error: Connection failed to WLC: chatter - telnet connection to 127.88.32.1:23: "
                                 "send timed out after 15 s: the device reads nothing"),
            std::string::npos)
      << r.out;
}

// Three APs whose "show tech" runs to ten times the output limit: each such command
// fails with what arrived up to the limit in its document, the session is opened again
// and the rest of the list runs; the poller's peak memory stays within four times the
// limit of that of the same run without the large replies. The three APs are polled at
// the same time, so that each may be anywhere in its reply while the others are: a
// device may hold its reply once (read, then kept in its document), never twice.
TEST(DeviceBounds, RepliesPastTheOutputLimit) {
  Site site;
  site.start(R"({"devices": [
    {"name": "big-1", "kind": "vorsk", "address": "127.88.34.1",
     "faults": {"large_output": {"command": "show tech", "bytes": 41943040}}},
    {"name": "big-2", "kind": "vorsk", "address": "127.88.34.2",
     "faults": {"large_output": {"command": "show tech", "bytes": 41943040}}},
    {"name": "big-3", "kind": "vorsk", "address": "127.88.34.3",
     "faults": {"large_output": {"command": "show tech", "bytes": 41943040}}}
  ]})");
  const std::string general =
      std::string("ap_mode = ssh\nconcurrent_conn = 3\nmax_output_mb = 4\ndevice_deadline = 600\n") + kCreds;
  const std::string aps = "[AP-List]\nbig-1 = 127.88.34.1\nbig-2 = 127.88.34.2\nbig-3 = 127.88.34.3\n";
  // The base: the same run without the large command.
  site.settings(general, aps, {{"cmdlist_vorsk", "show clock\nshow inventory\n"}});
  auto base_run = site.run();
  ASSERT_EQ(base_run.exit_status, 0) << base_run.out;
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const long base_kib = children.ru_maxrss;  // the largest run so far

  site.settings(general, aps, {{"cmdlist_vorsk", "show clock\nshow tech\nshow inventory\n"}});
  auto r = site.run();
  ASSERT_FALSE(r.timed_out) << r.out;
  getrusage(RUSAGE_CHILDREN, &children);
  std::cout << "peak RSS: " << base_kib << " KiB without the large replies, " << children.ru_maxrss << " KiB with them\n";
  // A sanitizer's runtime keeps freed memory in quarantine and adds shadow memory, so
  // the poller's own footprint is only measured in plain builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(children.ru_maxrss, base_kib + 4 * 4 * 1024);
#endif
  EXPECT_EQ(summary(r.out),
            summary_text(3, 3, 0, {"AP cmd error: Output limit exceeded (4 MiB): show tech: 3"}))
      << r.out;
  const fs::path day = site.day_folder();
  for (const char* name : {"big-1", "big-2", "big-3"}) {
    SCOPED_TRACE(name);
    const std::string doc = read_file(day / ("vorsk_" + std::string(name) + ".log"));
    const std::string open = "<cmd string='show tech'>\n";
    const auto at = doc.find(open);
    ASSERT_NE(at, std::string::npos);
    const auto close = doc.find("</cmd>", at);
    const std::string body = doc.substr(at + open.size(), close - at - open.size());
    // The reply up to the limit, its echo first, then the error.
    EXPECT_EQ(body.rfind("show tech\r\ntech-support        1: counters", 0), 0u) << body.substr(0, 200);
    const std::string error = "Error collecting command: show tech - Output limit exceeded (4 MiB): show tech\n";
    ASSERT_GE(body.size(), error.size());
    EXPECT_EQ(body.substr(body.size() - error.size()), error);
    EXPECT_GE(body.size(), std::size_t(4) << 20);
    EXPECT_LT(body.size(), (std::size_t(4) << 20) + 1024);
    // The list went on, on a new session.
    const auto inventory = doc.find("<cmd string='show inventory'>\n", close);
    ASSERT_NE(inventory, std::string::npos);
    EXPECT_EQ(doc.find("tech-support", inventory), std::string::npos);
    EXPECT_NE(doc.find("Unit     Model", inventory), std::string::npos) << doc.substr(inventory, 500);
  }
}
