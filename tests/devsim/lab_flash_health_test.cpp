// The AP flash-health dialogue over real sessions: the project's own AP session logs
// in to simulated Vorsk APs over SSH and sends the flash check's commands
// as the poller sends them (file systems, fsck runs, boot path, image listing, MD5
// of each file, the image re-download), then reads the certificate. The lab's state
// is shared by an AP's sessions: a re-download in one heals what the next one sees.
// The commands' replies do not depend on the transport (the walkthrough covers both),
// and the Telnet session's settling wait after every command would make these forty
// commands take most of a minute, so one transport serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "marrik/ap_session.hpp"
#include "marrik/ssh.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"

namespace devsim {
namespace {

Fleet health_fleet() {
  return parse_fleet(nlohmann::json::parse(R"({
    "defaults": {"user": "op", "password": "fh-pw", "enable_password": "fh-en", "telnet": false, "ssh": 0},
    "devices": [
      {"name": "fh-sick", "kind": "vorsk", "address": "127.78.1.1", "model": "OVN-V2410E-A",
       "ap": {"fsck_busy_runs": 0, "fsck_always_fail": true,
              "md5_faults": {"radio_fw_r0.bin": "corrupt", "pwr_table.img": "empty", "radio_fw_r1.bin": "error"},
              "certificates": [{"type": "LSC", "subject": "fh-sick.lab", "end_date": "08:12:45 UTC Mar 03 2024"}]}},
      {"name": "fh-well", "kind": "vorsk", "address": "127.78.1.2", "model": "OVN-V2410E-A",
       "ap": {"certificates": []}}
    ]})"));
}

class FlashHealthSessions : public testing::Test {
 protected:
  void SetUp() override {
    policy_.host_keys = std::make_shared<marrik::HostKeys>(marrik::HostKeyPolicy::AcceptNew,
                                                           (dir_.path() / "known_hosts").string());
    lab_ = std::make_unique<Lab>(health_fleet());
  }

  std::shared_ptr<marrik::Ap> record(const std::string& name) {
    const Device& d = lab_->device(name);
    return std::make_shared<marrik::Ap>(marrik::ApParams{
        .hostname = name,
        .ipaddr = d.address,
        .mode = "ssh",
        .port = *d.ssh_port,
        .ap_user = d.user,
        .ap_pasw = d.password,
        .ap_enable = d.enable_password});
  }

  // The digests of the poller's MD5 stage: the listed .bin/.img files, the image, its
  // companion; file -> digest, or "error: <reason>".
  static std::map<std::string, std::string> md5_stage(marrik::ApSession& s) {
    const base::Regex boot(R"(BOOT path-list:\s+(flash:/\S+/)(\S+))");
    const base::Regex result(R"(verify /md5 \((flash:/\S+/\S+)\) = (\S+))");
    const base::Regex failure(R"(%Error computing MD5 hash (flash:/\S+/\S+) \((.*)\))");
    s.sendcommand("");
    auto m = boot.search(s.sendcommand("show boot | i BOOT"));
    if (!m) return {};
    const std::string dir = (*m)[1], image = (*m)[2];
    const auto lines = base::split_lines(s.sendcommand("dir " + dir + R"( | i \.bin|\.img)"));
    std::vector<std::string> files;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) files.push_back(base::split_words(lines[i]).back());
    files.push_back(image);
    files.push_back(base::replace_all(image, "mx", "xx"));
    std::map<std::string, std::string> out;
    for (const auto& file : files) {
      const std::string text = s.sendcommand("verify /md5 " + dir + file);
      if (auto r = result.search(text)) out[file] = (*r)[2];
      else if (auto f = failure.search(text)) out[file] = "error: " + (*f)[2];
      else out[file] = "none";
    }
    return out;
  }

  static bool fsck_fails(marrik::ApSession& s) {
    const std::string text = s.sendcommand("fsck flash:");
    EXPECT_NE(text.find("flashfs fsck took"), std::string::npos) << text;
    return text.find("sector 1183, block 47") != std::string::npos;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<Lab> lab_;
  marrik::ConnectionPolicy policy_;
};

TEST_F(FlashHealthSessions, CheckRecoverAndCheckAgain) {
  auto well_ap = record("fh-well");
  marrik::ApSession well(well_ap, policy_);
  const auto healthy = md5_stage(well);
  ASSERT_EQ(healthy.size(), 5u);  // three listed files, the image and its companion
  EXPECT_TRUE(healthy.contains("radio_fw_r0.bin") && healthy.contains("pwr_table.img"));
  EXPECT_FALSE(fsck_fails(well));

  auto sick_ap = record("fh-sick");
  {
    marrik::ApSession sick(sick_ap, policy_);
    const std::string fs = sick.sendcommand("show file systems");
    EXPECT_NE(fs.find("flash:"), std::string::npos);
    for (int run = 0; run < 4; ++run) EXPECT_TRUE(fsck_fails(sick)) << run;
    auto seen = md5_stage(sick);
    EXPECT_NE(seen["radio_fw_r0.bin"], healthy.at("radio_fw_r0.bin"));
    EXPECT_EQ(seen["pwr_table.img"], md5_of_nothing);
    EXPECT_EQ(seen["radio_fw_r1.bin"], "error: Input/output error");
    EXPECT_EQ(seen["vk24-img-mx.16.4.8.22"], healthy.at("vk24-img-mx.16.4.8.22"));
    const std::string recovery = sick.sendcommand("test capwap image capwap");
    EXPECT_NE(recovery.find("Image download"), std::string::npos);
    sick.close();
  }
  // A new session finds the image rewritten and the flash clean.
  marrik::ApSession again(sick_ap, policy_);
  EXPECT_EQ(md5_stage(again), healthy);
  EXPECT_FALSE(fsck_fails(again));

  // The certificate: LSC, expired; the healthy AP has none at all.
  again.getcertinfo();
  EXPECT_EQ(sick_ap->certtype, "LSC");
  EXPECT_EQ(sick_ap->certsubject, "fh-sick.lab");
  ASSERT_TRUE(sick_ap->certdaystogo);
  EXPECT_LT(*sick_ap->certdaystogo, 0);
  well.getcertinfo();
  EXPECT_TRUE(well_ap->complete);
  EXPECT_FALSE(well_ap->certtype);
  EXPECT_FALSE(well_ap->certexpire);

  const auto lines = lab_->transcript().lines("fh-sick");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fsck flash:"), 5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "test capwap image capwap"), 1);
  EXPECT_EQ(lab_->device("fh-sick").ap->image_downloads(), 1);
}

}  // namespace
}  // namespace devsim
