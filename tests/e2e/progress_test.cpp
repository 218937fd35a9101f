// The progress line, seen through a pseudo-terminal (the program runs under script(1)):
// it appears and updates while the run goes on, steps aside for the lines printed
// meanwhile, is cleared before the summary, and stays away when turned off, when the
// log goes to the console, and in a quiet run.
#include <gtest/gtest.h>

#include <string>

#include "e2e/site.hpp"

using namespace e2e;

namespace {

// Runs kelvarro with `args` on a pseudo-terminal; what the terminal showed.
testsupport::ProcessResult run_on_terminal(const Site& site, const std::string& args) {
  const std::string command = testsupport::kelvarro_binary().string() + " -wd " + site.dir.path().string() + "/ " + args;
  return testsupport::run_process({"/usr/bin/script", "-q", "-e", "-f", "-c", command, "/dev/null"}, site.dir.path(),
                                  "", std::chrono::seconds(120));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ProgressLine, UpdatesInPlaceOnATerminalAndLeavesTheSummaryIntact) {
  Site site;
  // Three APs of about a second and a half each, one after the other; a fourth does
  // not answer.
  site.start(R"({"devices": [
    {"name": "pg-1", "kind": "vorsk", "address": "127.89.10.1", "model": "OVN-V2410E-A", "faults": {"latency_ms": 150}},
    {"name": "pg-2", "kind": "vorsk", "address": "127.89.10.2", "model": "OVN-V2410E-A", "faults": {"latency_ms": 150}},
    {"name": "pg-3", "kind": "tillo", "address": "127.89.10.3", "model": "OVN-T4100I-E", "faults": {"latency_ms": 150}}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                "[AP-List]\npg-1 = 127.89.10.1\npg-2 = 127.89.10.2\npg-3 = 127.89.10.3\npg-x = 127.89.10.9\n",
                {{"cmdlist_vorsk", "show clock\nshow version\n"}, {"cmdlist_tillo", "show clock\nshow version\n"}});

  auto r = run_on_terminal(site, "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3) << r.out;
  // Drawn again and again in place: a carriage return, the text, "erase to the end".
  EXPECT_GE(count(r.out, "\r\x1b[K"), 1u) << r.out;  // the final clearing
  EXPECT_GE(count(r.out, "\rcontrollers 0/0  APs "), 3u) << r.out;
  EXPECT_NE(r.out.find("APs 0/4 (1 running)  failed 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("APs 2/4 (1 running)  failed 0"), std::string::npos) << r.out;
  // A console line printed meanwhile clears the line and has it drawn again below.
  for (const char* ap : {"127.89.10.2", "127.89.10.3"}) {
    const std::string line = std::string("\r\x1b[KSSH to ApIp  ") + ap + "   ..done\r\n\rcontrollers 0/0  APs ";
    EXPECT_EQ(count(r.out, line), 1u) << line << r.out;
  }
  EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("slowest: pg-"), std::string::npos) << r.out;
  // The line is cleared before the summary, which follows intact (the terminal turns
  // line ends into CR LF).
  const std::string rule(60, '=');
  const auto cleared = r.out.rfind("\r\x1b[K");
  const auto summary_at = r.out.find(rule + "\r\n Summary\r\n");
  ASSERT_NE(summary_at, std::string::npos) << r.out;
  EXPECT_LT(cleared, summary_at);
  EXPECT_EQ(r.out.find("\rcontrollers", summary_at), std::string::npos);
  EXPECT_NE(r.out.find("Failed APs          : 1\r\n", summary_at), std::string::npos) << r.out;

  // Turned off, or with the log on the console, there is none.
  for (const char* args : {"--no-progress", "--cli-logging"}) {
    SCOPED_TRACE(args);
    auto quiet = run_on_terminal(site, args);
    EXPECT_EQ(quiet.exit_status, 3);
    EXPECT_EQ(quiet.out.find("controllers 0/0"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find(" Summary\r\n"), std::string::npos) << quiet.out;
  }
  // Quiet: no progress line either, and of the summary only the errors.
  auto quiet = run_on_terminal(site, "-q");
  EXPECT_EQ(quiet.exit_status, 3);
  EXPECT_EQ(quiet.out.find("controllers 0/0"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("Summary"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find(" Errors\r\n"), std::string::npos) << quiet.out;
}
