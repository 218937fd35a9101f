// Runs limited by --only against a lab of two controllers with two APs each and two
// APs of the settings file: which devices the lab saw, what they were sent, the
// documents written and the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/text.hpp"
#include "e2e/site.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const char* kFleet = R"({"devices": [
  {"name": "wlc-a", "kind": "gen1", "address": "127.90.1.1"},
  {"name": "wlc-b", "kind": "gen1", "address": "127.90.1.2"},
  {"name": "a-v", "kind": "vorsk", "address": "127.90.2.1", "controller": "wlc-a"},
  {"name": "a-t", "kind": "tillo", "address": "127.90.2.2", "model": "OVN-T4100I-E", "controller": "wlc-a"},
  {"name": "b-v", "kind": "vorsk", "address": "127.90.3.1", "controller": "wlc-b"},
  {"name": "b-t", "kind": "tillo", "address": "127.90.3.2", "model": "OVN-T4100I-E", "controller": "wlc-b"},
  {"name": "static-1", "kind": "vorsk", "address": "127.90.4.1"},
  {"name": "static-2", "kind": "vorsk", "address": "127.90.4.2"}]})";

const std::vector<std::string> kDevices = {"wlc-a", "wlc-b", "a-v", "a-t", "b-v", "b-t", "static-1", "static-2"};

// The crash-file search and the command list's command show whether a controller got
// more than its AP listing.
const char* kControllers = "[WLC-first]\nipaddr = 127.90.1.1\n[WLC-second]\nipaddr = 127.90.1.2\n";
const char* kApList = "[AP-List]\nStatic-1 = 127.90.4.1\nstatic-2 = 127.90.4.2\n";

struct OnlySite : Site {
  explicit OnlySite(const std::string& generation = "wlc_type = 1\n") {
    start(kFleet);
    settings(generation + "ap_mode = ssh\ncollect_ap_crash = yes\ntftp_addr = 127.0.0.1\n" + kCreds,
             std::string(kControllers) + kApList, {{"cmdlist_wlc", "show interface summary\n"}});
  }
  // The devices the run opened a session with.
  std::set<std::string> contacted() {
    std::set<std::string> out;
    for (const std::string& d : kDevices)
      if (!lab->transcript().entries(d).empty()) out.insert(d);
    return out;
  }
  bool received(const std::string& device, const std::string& line) {
    const auto lines = lab->transcript().lines(device);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The poll documents of the run, by file name.
  std::set<std::string> documents() const {
    std::set<std::string> out;
    if (!fs::exists(dir / "data")) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data"))
      if (e.is_regular_file() && e.path().extension() == ".log") out.insert(e.path().filename().string());
    return out;
  }
};

using Names = std::set<std::string>;

}  // namespace

TEST(Only, AControllerByItsSectionNameWithItsApsAndNothingElse) {
  OnlySite site;
  auto r = site.run({"--only", "WLC-first"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  EXPECT_EQ(site.contacted(), (Names{"wlc-a", "a-v", "a-t"}));
  EXPECT_TRUE(site.received("wlc-a", "show ap crash-file"));
  EXPECT_TRUE(site.received("wlc-a", "show interface summary"));
  EXPECT_EQ(site.documents(), (Names{"wlc_wlc-a.log", "vorsk_a-v.log", "tillo_a-t.log"}));
}

TEST(Only, ALearnedApHasTheControllersListTheirApsOnly) {
  OnlySite site;
  auto r = site.run({"--only", "b-v", "--report", "run.json"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // The APs left out are not counted.
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
  EXPECT_EQ(site.contacted(), (Names{"wlc-a", "wlc-b", "b-v"}));
  for (const char* wlc : {"wlc-a", "wlc-b"}) {
    SCOPED_TRACE(wlc);
    EXPECT_FALSE(site.received(wlc, "show ap crash-file"));
    EXPECT_FALSE(site.received(wlc, "show interface summary"));
  }
  EXPECT_EQ(site.documents(), Names{"vorsk_b-v.log"});

  const auto report = nlohmann::json::parse(read_file(site.dir / "run.json"));
  EXPECT_EQ(report["settings"]["only"], nlohmann::json::array({"b-v"}));
  ASSERT_EQ(report["aps"].size(), 1u);
  EXPECT_EQ(report["aps"][0]["name"], "b-v");
  ASSERT_EQ(report["controllers"].size(), 2u);
  for (const auto& c : report["controllers"]) {
    EXPECT_EQ(c["outcome"], "ok");
    EXPECT_TRUE(c["documents"].empty());
  }
}

TEST(Only, AnApOfTheSettingsFileByNameInAnyCase) {
  OnlySite site;
  // The AP-List key "Static-1" is read as "static-1"; the pattern is compared without case.
  auto r = site.run({"--only", "STATIC-?"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  EXPECT_EQ(site.contacted(), (Names{"static-1", "static-2"}));
  EXPECT_EQ(site.documents(), (Names{"vorsk_static-1.log", "vorsk_static-2.log"}));

  site.lab->transcript().clear();
  r = site.run({"--only", "static-2"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(site.contacted(), Names{"static-2"});
}

TEST(Only, APatternThatMatchesNothingIsAnErrorOfTheSummary) {
  OnlySite site;
  auto r = site.run({"--only", "zz-*", "--only", "static-2"});
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {base::pad_right("--only pattern matched no device: zz-*", 40) + ": 1"}))
      << r.out;
  // zz-* might have named an AP a controller lists: both were asked, none had one.
  EXPECT_EQ(site.contacted(), (Names{"wlc-a", "wlc-b", "static-2"}));
  EXPECT_FALSE(site.received("wlc-a", "show interface summary"));
  EXPECT_EQ(site.documents(), Names{"vorsk_static-2.log"});
}

TEST(Only, APatternNoActiveControllerCouldMatchStopsBeforeAnyContact) {
  // No generation: the controller sections are not active.
  OnlySite site("");
  auto r = site.run({"--only", "static-1", "--only", "b-*"});
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("ERROR: No device matches --only b-*: "), std::string::npos) << r.err;
  EXPECT_EQ(summary(r.out), "");
  EXPECT_TRUE(site.contacted().empty());
  EXPECT_FALSE(fs::exists(site.dir / "data"));
}
