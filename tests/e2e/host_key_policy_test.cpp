// Whole runs under each SSH host-key policy against two APs of the lab: what a first
// run does with hosts the known-hosts file does not list, what a later run does once
// one AP's key has been replaced, which file is written, and the one warning of "off".
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

const std::string kOffWarning =
    "SSH host keys are not checked (ssh_host_key_policy = off): connections are open to impersonation";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

struct PolicyCase {
  const char* policy;
  const char* known_hosts;  // the ssh_known_hosts setting; empty leaves the default
  const char* subnet;       // the two APs are .1 and .2 of it
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.policy; }

class HostKeyPolicyRun : public testing::TestWithParam<PolicyCase> {
 protected:
  Site site;
  std::string rotated, kept;  // the APs' addresses

  void SetUp() override {
    rotated = std::string(GetParam().subnet) + ".1";
    kept = std::string(GetParam().subnet) + ".2";
    site.start(R"({"devices": [
      {"name": "hk-rot", "kind": "vorsk", "address": ")" + rotated + R"(", "model": "OVN-V2410E-A"},
      {"name": "hk-kept", "kind": "tillo", "address": ")" + kept + R"(", "model": "OVN-T4100I-E"}]})");
  }

  fs::path known_hosts() const {
    return site.dir / (*GetParam().known_hosts ? GetParam().known_hosts : "known_hosts");
  }

  // One run under the policy; the text of its console and log, whose folder is emptied
  // first so that each run's log stands alone.
  struct Outcome {
    testsupport::ProcessResult result;
    std::string all_text;
  };
  Outcome run(const std::string& policy) {
    std::string general = "ap_mode = ssh\nconcurrent_conn = 1\nssh_host_key_policy = " + policy + "\n";
    if (*GetParam().known_hosts) general += std::string("ssh_known_hosts = ") + GetParam().known_hosts + "\n";
    site.settings(general + kCreds, "[AP-List]\nhk-rot = " + rotated + "\nhk-kept = " + kept + "\n");
    fs::remove_all(site.dir / "logs");
    Outcome o{site.run(), ""};
    o.all_text = o.result.out + o.result.err;
    if (fs::is_directory(site.dir / "logs"))
      for (auto& e : fs::directory_iterator(site.dir / "logs")) o.all_text += read_file(e.path());
    EXPECT_EQ(count_of(o.all_text, kOffWarning), policy == "off" ? 1u : 0u) << o.all_text;
    return o;
  }

  std::string changed(const std::string& host) const {
    return "AP connection error: SSH to " + host + ":22: the host key of " + host +
           " has changed (known hosts file " + known_hosts().filename().string() + "); connection refused: 1";
  }
  std::string unknown(const std::string& host) const {
    const std::string file = known_hosts().filename().string();
    return "AP connection error: SSH to " + host + ":22: the host key of " + host + " is not known (known hosts file " +
           file + ") and ssh_host_key_policy is strict; connection refused: add the host's key to " + file +
           " (for example with one run under ssh_host_key_policy = accept-new), or use accept-new: 1";
  }
};

TEST_P(HostKeyPolicyRun, FirstRunThenARotatedKey) {
  const std::string policy = GetParam().policy;

  // First run, with no known-hosts file yet.
  auto first = run(policy);
  if (policy == "strict") {
    EXPECT_EQ(first.result.exit_status, 3) << first.result.err;
    EXPECT_EQ(summary(first.result.out), summary_text(2, 2, 2, {unknown(rotated), unknown(kept)})) << first.result.out;
  } else {
    EXPECT_EQ(first.result.exit_status, 0) << first.result.err;
    EXPECT_EQ(summary(first.result.out), summary_text(2, 2, 0, {})) << first.result.out;
  }
  if (policy == "accept-new") {
    ASSERT_TRUE(fs::exists(known_hosts()));
    const std::string recorded = read_file(known_hosts());
    EXPECT_NE(recorded.find(rotated + " " + site.lab->host_key("hk-rot")), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(kept + " " + site.lab->host_key("hk-kept")), std::string::npos) << recorded;
  } else {
    EXPECT_FALSE(fs::exists(known_hosts()));  // refused or unchecked hosts are not recorded
  }
  if (known_hosts().filename() != "known_hosts") {
    EXPECT_FALSE(fs::exists(site.dir / "known_hosts"));
  }

  // The other policies get the file an accept-new run records.
  if (policy != "accept-new") {
    EXPECT_EQ(run("accept-new").result.exit_status, 0);
  }
  ASSERT_TRUE(fs::exists(known_hosts()));
  const std::string recorded = read_file(known_hosts());

  // One AP's key is replaced: a checking policy refuses it and polls the other; "off"
  // polls both. The file is left as it was.
  site.lab->rotate_host_key("hk-rot");
  auto after = run(policy);
  if (policy == "off") {
    EXPECT_EQ(after.result.exit_status, 0) << after.result.err;
    EXPECT_EQ(summary(after.result.out), summary_text(2, 2, 0, {})) << after.result.out;
  } else {
    EXPECT_EQ(after.result.exit_status, 3) << after.result.err;
    EXPECT_EQ(summary(after.result.out), summary_text(2, 2, 1, {changed(rotated)})) << after.result.out;
  }
  EXPECT_EQ(read_file(known_hosts()), recorded);
  const fs::path day = site.day_folder();
  // Polls over the three runs (two for accept-new); a refused AP gets no document.
  EXPECT_EQ(count_of(read_file(day / "tillo_hk-kept.log"), "<run "), policy == "off" ? 3u : 2u);
  EXPECT_EQ(count_of(read_file(day / "vorsk_hk-rot.log"), "<run "), policy == "off" ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Policies, HostKeyPolicyRun,
                         testing::Values(PolicyCase{"accept-new", "lab_hosts", "127.90.1"},
                                         PolicyCase{"strict", "", "127.90.2"},
                                         PolicyCase{"off", "", "127.90.3"}),
                         [](const testing::TestParamInfo<PolicyCase>& info) {
                           std::string name = info.param.policy;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
