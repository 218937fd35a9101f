// Names that devices supply, run end to end against the lab: file names from flash,
// core and crash listings and AP names from a controller's listing that hold control
// characters (^U, backspace, escape sequences) are never sent back to a device, each
// skipped one is an error line and counted; such characters reach file names and the
// console only as "_". And the prompt that closes a Tillo AP's core listing is never
// taken for a core file, whatever the AP's name holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/site.hpp"
#include "support/file_servers.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The bytes a line-editing CLI or a terminal acts on, as the faults below use them.
bool holds_control_bytes(const std::string& s) {
  return s.find_first_of("\x15\x08\x1b\x07") != std::string::npos;
}

}  // namespace

TEST(DeviceNames, ControlCharactersNeverGoBackToDevicesAndShowAsUnderscores) {
  testsupport::TftpServer tftp;
  Site site;
  // JSON's \u escapes put the raw bytes into the lab's listings and prompts.
  site.start(R"({"devices": [
    {"name": "wlc-n", "kind": "gen1", "address": "127.89.1.1",
     "crash_files": ["good_lrad_crash.txt", "bad\u0015reload_lrad_crash.txt"],
     "extra_aps": [{"name": "ap\u0015reload", "address": "127.89.9.9"}]},
    {"name": "vk", "kind": "vorsk", "address": "127.89.2.1", "controller": "wlc-n",
     "ap": {"flash_files": [{"name": "event.r0"}, {"name": "ap_config.txt\b\b\b\b\b\b\b\b\b\b\b\b\bevent.r1"}]}},
    {"name": "tl", "kind": "tillo", "address": "127.89.2.2", "model": "OVN-T4100I-E", "controller": "wlc-n",
     "ap": {"core_files": [{"name": "tl_core-1.tgz"}, {"name": "\u001b]0;x\u0007core-2.tgz"}]}},
    {"name": "esc-ap", "kind": "vorsk", "address": "127.89.3.1", "prompt": "esc\u001b[7map"}
  ]})");
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\nevent_enable = yes\ncollect_ap_crash = yes\n"
                            "tftp_addr = 127.0.0.1\n") +
                    kCreds,
                "[WLC-n]\nipaddr = 127.89.1.1\nmode = telnet\n[AP-List]\nesc-ap = 127.89.3.1\n",
                {{"cmdlist_wlc", "show ap join-stats %apname%\n"}});
  auto r = site.run({"--cli-logging"});

  // Nothing of those bytes reached any device, in any command or answer.
  for (const char* device : {"wlc-n", "vk", "tl", "esc-ap"}) {
    const auto lines = site.lab->transcript().lines(device);
    EXPECT_FALSE(lines.empty()) << device;
    for (const auto& line : lines) EXPECT_FALSE(holds_control_bytes(line)) << device << ": " << line;
  }
  // The sound names went through as before.
  const auto wlc = site.lab->transcript().lines("wlc-n");
  EXPECT_EQ(std::count(wlc.begin(), wlc.end(), "transfer upload filename good_lrad_crash.txt"), 1);
  for (const char* ap : {"vk", "tl"})
    EXPECT_EQ(std::count(wlc.begin(), wlc.end(), std::string("show ap join-stats ") + ap), 1) << ap;
  const auto vk = site.lab->transcript().lines("vk");
  EXPECT_EQ(std::count(vk.begin(), vk.end(), "delete flash:/event.r0"), 1) << testing::PrintToString(vk);
  const auto tl = site.lab->transcript().lines("tl");
  EXPECT_EQ(std::count(tl.begin(), tl.end(), "delete cores tl_core-1.tgz"), 1) << testing::PrintToString(tl);

  // The skipped AP counts as listed and failed; each skipped file is one error.
  EXPECT_EQ(r.exit_status, 3) << r.err;
  EXPECT_EQ(summary(r.out), summary_text(4, 3, 1,
                                         {"File name with control characters skipped: 3",
                                          "AP name with control characters skipped : 1"}))
      << r.out;
  for (const char* line : {"Error: AP name with control characters skipped on WLC wlc-n - ap_reload",
                           "WLC wlc-n: Error: AP crash-file name with control characters skipped - "
                           "bad_reload_lrad_crash.txt",
                           "Error: Flash file name with control characters skipped - "
                           "ap_config.txt_____________event.r1",
                           "Error: Core file name with control characters skipped - _]0;x_core-2.tgz"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // The console, the log file and the file names show "_" in their place.
  EXPECT_FALSE(holds_control_bytes(r.out)) << r.out;
  EXPECT_FALSE(holds_control_bytes(r.err)) << r.err;
  for (const auto& e : fs::directory_iterator(site.dir / "logs"))
    EXPECT_FALSE(holds_control_bytes(read_file(e.path()))) << e.path();
  const fs::path day = site.day_folder();
  EXPECT_TRUE(fs::exists(day / "vorsk_esc_[7map.log")) << r.err;
  for (const auto& e : fs::recursive_directory_iterator(site.dir / "data"))
    EXPECT_FALSE(holds_control_bytes(e.path().filename().string())) << e.path();
}

TEST(DeviceNames, TheClosingPromptOfATilloCoreListingIsNoFile) {
  testsupport::TftpServer tftp;
  Site site;
  // Names holding "all" and "core-": every line of their listings passes the core
  // tests, the closing prompt included. One AP has a real core file beside it.
  site.start(R"({"devices": [
    {"name": "hall-ap", "kind": "tillo", "address": "127.89.4.1", "model": "OVN-T4100I-E"},
    {"name": "core-7", "kind": "tillo", "address": "127.89.4.2", "model": "OVN-T4100I-E",
     "ap": {"core_files": [{"name": "core-7_core-1.tgz"}]}}
  ]})");
  site.settings(std::string("ap_mode = ssh\nevent_enable = yes\ntftp_addr = 127.0.0.1\n") + kCreds,
                "[AP-List]\nhall-ap = 127.89.4.1\ncore-7 = 127.89.4.2\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    auto r = site.run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  }
  const auto hall = site.lab->transcript().lines("hall-ap");
  EXPECT_EQ(std::count_if(hall.begin(), hall.end(), [](const std::string& l) { return l.starts_with("copy cores"); }),
            0)
      << testing::PrintToString(hall);
  // The real core was uploaded and deleted in the first run, and nothing else was sent.
  const auto core = site.lab->transcript().lines("core-7");
  std::vector<std::string> copies;
  for (const auto& l : core)
    if (l.starts_with("copy cores") || l.starts_with("delete cores")) copies.push_back(l);
  EXPECT_EQ(copies, (std::vector<std::string>{"copy cores core-7_core-1.tgz tftp 127.0.0.1///",
                                               "delete cores core-7_core-1.tgz"}));
}
