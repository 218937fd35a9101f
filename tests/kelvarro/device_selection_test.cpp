// The --only device selection: shell patterns against names, and what each controller
// and AP of a real settings file gets for a set of patterns.
#include <gtest/gtest.h>

#include "kelvarro/device_selection.hpp"
#include "kelvarro/settings_loader.hpp"
#include "kelvarro/startup_error.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::TempDir;
using testsupport::write_file;
using Work = DeviceSelection::ControllerWork;

namespace {

class NoPrompts : public Prompter {
 public:
  std::string ask(const std::string& text, bool) override { throw PromptError("unexpected prompt: " + text); }
};

const char* kCreds = "wlc_user = admin\nwlc_pasw = pw\nap_user = admin\nap_pasw = pw\n";

// Two active controllers, one that is not active, an AP of the AP-List section (its
// name is read in lower case) and one imported from CSV (its name keeps its case).
struct Site {
  TempDir dir;
  Logger log;
  Settings settings;

  explicit Site(const std::string& general = "wlc_type = 1\n") {
    write_file(dir / "aps.csv",
               "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC,APLOCATION\nRoof-Ap,10.0.0.2,02:00:00:00:00:02,Roof\n");
    write_file(dir / "config.ini", "[General]\n" + general + kCreds +
                                       "[WLC-north]\nipaddr = 127.0.0.1\n"
                                       "[WLC-south-2]\nipaddr = 127.0.0.2\n"
                                       "[WLC-old]\nipaddr = 127.0.0.3\nactive =\n"
                                       "[AP-List]\nLobby-01 = 10.0.0.1\n"
                                       "[AP-CSV]\ninventory = " + (dir / "aps.csv").string() + "\n");
    NoPrompts prompts;
    settings = load_settings((dir / "config.ini").string(), prompts, log);
  }
  const marrik::Controller* controller(const std::string& name) const {
    return settings.config_data.wlcs.find(name)->get();
  }
  const marrik::Ap& ap(std::size_t i) const { return *settings.imported_aps.aps.at(i); }
};

}  // namespace

TEST(DeviceSelection, ShellPatternsMatchWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool ignore_case;
    bool matches;
  };
  const Case cases[] = {
      {"WLC-north", "WLC-north", false, true},
      {"north", "north-1", false, false},  // the whole name, not a part of it
      {"*-1", "north-1", false, true},
      {"*", "", false, true},
      {"*", "core/wlc.1", false, true},  // "/" and "." are plain characters
      {"n?rth", "north", false, true},
      {"n?rth", "nrth", false, false},
      {"[ns]*", "south", false, true},
      {"[!n]*", "north", false, false},
      {"ap-[0-9][0-9]", "ap-07", false, true},
      {"ap-[0-9][0-9]", "ap-7", false, false},
      {"North", "north", false, false},
      {"North", "north", true, true},
      {"AP-[A-Z]*", "ap-lobby", true, true},
      {"ap-\\*", "ap-*", false, true},
      {"ap-\\*", "ap-1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(pattern_matches(c.pattern, c.name, c.ignore_case), c.matches);
  }
}

TEST(DeviceSelection, ControllersAndApsOfTheSettings) {
  const Site site;
  struct Case {
    std::vector<std::string> patterns;
    Work north, south;
    bool lobby, roof;
    std::vector<std::string> unmatched;  // before any controller listed its APs
  };
  const std::vector<Case> cases = {
      {{}, Work::whole, Work::whole, true, true, {}},
      {{"WLC-north"}, Work::whole, Work::none, false, false, {}},
      {{"south"}, Work::none, Work::whole, false, false, {}},
      {{"WLC-s*"}, Work::none, Work::whole, false, false, {}},
      {{"n?rth", "LOBBY-0[0-9]"}, Work::whole, Work::none, true, false, {}},
      {{"Roof-*"}, Work::none, Work::none, false, true, {}},
      {{"*"}, Work::whole, Work::whole, true, true, {}},
      // a controller that is not active is known, but nothing is contacted for it
      {{"old"}, Work::none, Work::none, false, false, {}},
      // CSV names keep their case: this can only be an AP a controller lists
      {{"roof-ap"}, Work::ap_listing, Work::ap_listing, false, false, {"roof-ap"}},
      {{"ap-1[0-9]", "north"}, Work::whole, Work::ap_listing, false, false, {"ap-1[0-9]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.patterns));
    Logger log;
    const DeviceSelection s(c.patterns, site.settings, log);
    EXPECT_EQ(s.controller_work(site.controller("north")), c.north);
    EXPECT_EQ(s.controller_work(site.controller("south")), c.south);
    EXPECT_EQ(s.controller_work(site.controller("old")), Work::none);
    EXPECT_EQ(s.imported_ap_chosen(site.ap(0)), c.lobby);
    EXPECT_EQ(s.imported_ap_chosen(site.ap(1)), c.roof);
    EXPECT_EQ(s.unmatched(), c.unmatched);
  }
}

TEST(DeviceSelection, ListedApsByTheirNameOrTheirController) {
  const Site site;
  const marrik::Controller& north = *site.controller("north");
  const marrik::Controller& south = *site.controller("south");
  Logger log;
  DeviceSelection s({"ap-1[0-9]", "north", "gone"}, site.settings, log);
  EXPECT_TRUE(s.listed_ap_chosen("lobby", north));  // every AP of a chosen controller
  EXPECT_FALSE(s.listed_ap_chosen("ap-2", south));
  EXPECT_FALSE(s.listed_ap_chosen("AP-12", south));  // case-sensitive
  EXPECT_EQ(s.unmatched(), (std::vector<std::string>{"ap-1[0-9]", "gone"}));
  EXPECT_TRUE(s.listed_ap_chosen("ap-12", south));
  EXPECT_EQ(s.unmatched(), std::vector<std::string>{"gone"});

  DeviceSelection all({}, site.settings, log);
  EXPECT_TRUE(all.listed_ap_chosen("anything", south));
  EXPECT_TRUE(all.unmatched().empty());
}

TEST(DeviceSelection, APatternNoControllerCanListIsAStartUpError) {
  // No generation set: no controller is active.
  const Site site("");
  Logger log;
  try {
    DeviceSelection s({"lobby-01", "ap-*", "x?"}, site.settings, log);
    FAIL() << "no error";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No device matches --only ap-*, --only x?: no controller section, controller or AP of " +
                  (site.dir / "config.ini").string() + " has a matching name, and no active controller can list APs");
  }
  // Names of the settings file alone are fine without controllers.
  DeviceSelection s({"lobby-01", "WLC-north"}, site.settings, log);
  EXPECT_TRUE(s.imported_ap_chosen(site.ap(0)));
  EXPECT_EQ(s.controller_work(site.controller("north")), Work::none);
}
