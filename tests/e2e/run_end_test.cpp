// How whole runs of the built program end when the world around them goes wrong: a
// reader of its output that went away, the operator's SIGINT and SIGTERM at moments
// spread over a run, a log file that cannot be written, and a machine that refuses the
// worker threads the settings ask for.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using namespace std::chrono;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

// Every poll document of the folder: made of whole runs only, never cut in the middle.
void expect_whole_documents(const fs::path& folder) {
  for (const auto& f : fs::directory_iterator(folder)) {
    const std::string text = read_file(f.path());
    SCOPED_TRACE(f.path().string());
    std::size_t opened = 0, closed = 0;
    for (auto p = text.find("<run "); p != std::string::npos; p = text.find("<run ", p + 1)) ++opened;
    for (auto p = text.find("</run>\n\n"); p != std::string::npos; p = text.find("</run>\n\n", p + 1)) ++closed;
    EXPECT_GT(opened, 0u);
    EXPECT_EQ(opened, closed);
    EXPECT_TRUE(text.ends_with("</run>\n\n"));
  }
}

// Six APs that each take a few seconds: every command's reply comes late and in pieces.
std::string slow_fleet(const std::string& prefix) {
  std::string devices;
  for (int i = 1; i <= 6; ++i) {
    devices += std::string(devices.empty() ? "" : ",\n") + R"({"name": "slow-)" + std::to_string(i) +
               R"(", "kind": ")" + (i % 2 ? "vorsk" : "tillo") + R"(", "address": ")" + prefix + "." +
               std::to_string(i) + R"(", "model": ")" + (i % 2 ? "OVN-V2410E-A" : "OVN-T4100I-E") +
               R"(", "faults": {"latency_ms": 150, "slow_output": {"chunk_bytes": 64, "delay_ms": 15}}})";
  }
  return R"({"devices": [)" + devices + "]}";
}

std::string ap_list(const std::string& prefix) {
  std::string list = "[AP-List]\n";
  for (int i = 1; i <= 6; ++i) list += "slow-" + std::to_string(i) + " = " + prefix + "." + std::to_string(i) + "\n";
  return list;
}

const std::map<std::string, std::string> kSlowLists = {
    {"cmdlist_vorsk", "show version\nshow clock\nshow version\nshow clock\nshow version\n"},
    {"cmdlist_tillo", "show version\nshow clock\nshow version\nshow clock\nshow version\n"}};

}  // namespace

TEST(RunEnd, AReaderThatWentAwayStopsNeitherThePollingNorTheStatus) {
  Site site;
  site.start(R"({"devices": [
    {"name": "pipe-v", "kind": "vorsk", "address": "127.90.1.1", "model": "OVN-V2410E-A"},
    {"name": "pipe-t", "kind": "tillo", "address": "127.90.1.2", "model": "OVN-T4100I-E"}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                "[AP-List]\npipe-v = 127.90.1.1\npipe-t = 127.90.1.2\n");
  Child child(site, {"--cli-logging", "--report", "run.json"}, {.reader_gone = true});
  const auto status = child.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_file(site.dir / "stderr.txt");
  const fs::path day = site.day_folder();
  EXPECT_TRUE(fs::exists(day / "vorsk_pipe-v.log"));
  EXPECT_TRUE(fs::exists(day / "tillo_pipe-t.log"));
  expect_whole_documents(day);
  EXPECT_EQ(nlohmann::json::parse(read_file(site.dir / "run.json"))["exit_status"], 0);
}

TEST(RunEnd, AFirstStopSignalEndsTheRunGentlyAtAnyMoment) {
  Site site;
  site.start(slow_fleet("127.90.2"));
  struct Case {
    int sig;
    milliseconds after;  // from the banner on
    const char* mode;
  };
  // From before the first device is reached to the middle of the third and fourth.
  const Case cases[] = {{SIGINT, milliseconds(0), "ssh"},     {SIGTERM, milliseconds(300), "telnet"},
                        {SIGTERM, milliseconds(1200), "ssh"}, {SIGINT, milliseconds(2500), "telnet"},
                        {SIGINT, milliseconds(4500), "ssh"},  {SIGTERM, milliseconds(6000), "telnet"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + std::to_string(c.after.count()) + " ms, " + c.mode);
    site.settings("ap_mode = " + std::string(c.mode) + "\nconcurrent_conn = 2\n" + kCreds, ap_list("127.90.2"),
                  kSlowLists);
    fs::remove_all(site.dir / "logs");
    Child child(site, {"--report", "run.json"});
    ASSERT_TRUE(child.read_until("Poller enable")) << child.output;
    std::this_thread::sleep_for(c.after);
    child.signal(c.sig);
    const auto signalled = steady_clock::now();
    const auto status = child.wait();
    ASSERT_TRUE(status) << "no end within the bound";
    // Generous: only a run that goes on polling after the signal takes this long.
    EXPECT_LT(steady_clock::now() - signalled, seconds(30));
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 4) << child.output << read_file(site.dir / "stderr.txt");

    // The summary, and a report that says what happened.
    ASSERT_FALSE(summary(child.output).empty()) << child.output;
    const auto report = nlohmann::json::parse(read_file(site.dir / "run.json"));
    EXPECT_EQ(report["exit_status"], 4);
    EXPECT_EQ(report["interrupted"], true);
    // Each AP was polled, stopped while it was worked on, or never contacted.
    long not_contacted = 0;
    if (report["summary"]["errors"].contains("AP not contacted: run interrupted"))
      not_contacted = report["summary"]["errors"]["AP not contacted: run interrupted"];
    EXPECT_EQ(long(report["aps"].size()) + not_contacted, 6) << report.dump(2);
    for (const auto& ap : report["aps"])
      if (ap["outcome"] == "failed") {
        EXPECT_EQ(ap["error"], "run interrupted") << ap.dump();
      }
    for (const auto& [key, count] : report["summary"]["errors"].items())
      EXPECT_TRUE(key == "AP not contacted: run interrupted" || key == "AP connection error: run interrupted")
          << key;
    EXPECT_EQ(error_lines(child.output).size(), report["summary"]["errors"].size());

    // What was collected is written whole.
    if (fs::exists(site.dir / "data"))
      if (const fs::path day = site.day_folder(); !day.empty()) expect_whole_documents(day);
    std::string log;
    for (const auto& f : fs::directory_iterator(site.dir / "logs")) log += read_file(f.path());
    EXPECT_NE(log.find("WARNING: Interrupted: stopping"), std::string::npos) << log;
    // The log has every AP the summary counts as not contacted.
    long logged = 0;
    for (auto p = log.find("): run interrupted\n"); p != std::string::npos; p = log.find("): run interrupted\n", p + 1))
      ++logged;
    EXPECT_EQ(logged, not_contacted) << log;
  }
}

TEST(RunEnd, AStopLeavesTheQueuedControllersUncontacted) {
  Site site;
  site.start(R"({"devices": [
    {"name": "stop-a", "kind": "gen1", "address": "127.90.6.1", "faults": {"latency_ms": 400}},
    {"name": "stop-b", "kind": "gen1", "address": "127.90.6.2"}]})");
  // One controller worker: the second controller waits for the first.
  site.settings(std::string("wlc_type = 1\nconcurrent_conn = 1\n") + kCreds,
                "[WLC-a]\nipaddr = 127.90.6.1\nmode = ssh\n[WLC-b]\nipaddr = 127.90.6.2\nmode = telnet\n");
  Child child(site, {"--report", "run.json"});
  ASSERT_TRUE(child.read_until("Poller enable")) << child.output;
  // The signal comes once the first controller is being worked on, however slow the
  // machine is to get there; its slow replies keep it busy well past that moment.
  const auto until = steady_clock::now() + seconds(300);
  while (site.lab->device("stop-a").sessions == 0 && steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(50));  // a poll interval, not a limit
  ASSERT_GT(site.lab->device("stop-a").sessions, 0) << child.output;
  child.signal(SIGTERM);
  const auto status = child.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 4) << child.output;
  const auto report = nlohmann::json::parse(read_file(site.dir / "run.json"));
  ASSERT_EQ(report["controllers"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["controllers"][0]["error"], "run interrupted");
  EXPECT_EQ(report["summary"]["errors"],
            nlohmann::json::parse(R"({"WLC connection error": 1, "WLC not contacted: run interrupted": 1})"));
  EXPECT_EQ(site.lab->device("stop-b").sessions, 0);
}

TEST(RunEnd, BeforeTheRunBeginsAStopSignalEndsTheProgramAsEver) {
  // Nothing collected yet: an operator who stops the program at a prompt is not kept
  // waiting there.
  Site site;
  site.settings("wlc_type = 1\n", "[WLC-x]\nipaddr = 127.90.7.1\n");
  Child child(site, {}, {.input_open = true});
  ASSERT_TRUE(child.read_until("Please specify the WLC username")) << child.output;
  child.signal(SIGINT);
  const auto status = child.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status)) << child.output;
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
}

TEST(RunEnd, ASecondStopSignalEndsTheProcessAtOnce) {
  Site site;
  site.start(slow_fleet("127.90.3"));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 2\n") + kCreds, ap_list("127.90.3"), kSlowLists);
  Child child(site, {});
  ASSERT_TRUE(child.read_until("Poller enable")) << child.output;
  std::this_thread::sleep_for(milliseconds(500));
  // Two different signals, so that they never merge into one: SIGINT is taken first.
  child.signal(SIGINT);
  child.signal(SIGTERM);
  const auto status = child.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status)) << child.output;
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_EQ(summary(child.output), "");
}

TEST(RunEnd, ALogFileThatCannotBeWrittenIsCountedOnce) {
  Site site;
  site.start(R"({"devices": [
    {"name": "full-v", "kind": "vorsk", "address": "127.90.4.1", "model": "OVN-V2410E-A"}]})");
  site.settings(std::string("ap_mode = ssh\n") + kCreds, "[AP-List]\nfull-v = 127.90.4.1\n");
  auto r = site.run({"--logfile", "/dev/full"});
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(error_lines(r.out), std::set<std::string>{"Log write error: /dev/full: No space left on device: 1"})
      << r.out;
  // The device itself was polled.
  EXPECT_TRUE(fs::exists(site.day_folder() / "vorsk_full-v.log"));
}

TEST(RunEnd, WorkerThreadsTheMachineRefusesStopTheStartBeforeAnyDevice) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own address space does not fit a small limit";
#endif
  Site site;
  site.start(R"({"devices": [
    {"name": "many-v", "kind": "vorsk", "address": "127.90.5.1", "model": "OVN-V2410E-A"}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 10000\n") + kCreds, "[AP-List]\nmany-v = 127.90.5.1\n");
  // Each thread reserves megabytes of stack: 2 GiB hold a few hundred, not ten thousand.
  Child child(site, {"--no-progress"}, {.address_space = rlim_t(2) << 30});
  const auto status = child.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1) << child.output;
  const std::string err = read_file(site.dir / "stderr.txt");
  EXPECT_NE(err.find("key 'concurrent_conn'"), std::string::npos) << err;
  EXPECT_NE(err.find("the machine started only "), std::string::npos) << err;
  // Not even a connection.
  EXPECT_EQ(site.lab->device("many-v").sessions, 0);
}
