// kelvarro --check against a working folder beside a running lab: the settings and the
// files a run would read are checked and the devices the run would contact listed,
// while no device is contacted, nothing is asked and nothing is written into the
// folder. And a real run shows the settings warnings on standard error and in its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/site.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::string kFleet = R"({"devices": [
  {"name": "wlc-a", "kind": "gen1", "address": "127.91.1.1"},
  {"name": "wlc-off", "kind": "gen1", "address": "127.91.1.9"},
  {"name": "listed", "kind": "vorsk", "address": "127.91.2.1", "model": "OVN-V2410E-A"},
  {"name": "csv-ap", "kind": "vorsk", "address": "127.91.2.2", "model": "OVN-V2410E-A"},
  )" + ap_devices("127.91.3", "wlc-a") + "]}";

const char* kCsv = "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC,APLOCATION\ncsv-ap,127.91.2.2,00:11:22:33:44:55,Hall\n";

// The AP logins are given; the controller's login is left to the prompts of a run.
void write_settings(Site& site, const std::string& general_extra = "", const std::string& rest_extra = "") {
  // The inventory key names this file without a folder, so it has to lie in the working folder.
  write_file(site.dir / "aps.csv", kCsv);
  site.settings("wlc_type = 1\nap_mode = telnet\nap_user = admin\nap_pasw = lab-pass\n" + general_extra,
                "[WLC-a]\nipaddr = 127.91.1.1\nmode = ssh\n"
                "[WLC-off]\nactive =\nipaddr = 127.91.1.9\n"
                "[AP-List]\nlisted = 127.91.2.1\n"
                "[AP-CSV]\ninventory = aps.csv\n" +
                    rest_extra);
}

// Every path under the folder, the lab's own state apart.
std::set<std::string> folder_contents(const fs::path& dir) {
  std::set<std::string> out;
  // The walk yields paths at every depth, and they are stored relative to the folder. Two results
  // can be compared directly, because a set ignores the order in which the directory is read.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (name == "lab") {
      // Skipping the entry alone would not be enough: the walk would still descend, and paths such
      // as lab/x do not equal "lab" and would be inserted.
      it.disable_recursion_pending();
      continue;
    }
    out.insert(name);
  }
  return out;
}

// Needs a started lab, since it goes through site.lab. It covers the whole simulated fleet, not
// just the devices a check lists, and a failed expectation does not end the loop, so one failure
// report names all contacted devices.
void expect_nothing_contacted(const Site& site) {
  for (const auto& device : site.lab->devices())
    EXPECT_EQ(device->sessions.load(), 0) << device->name;
}

testsupport::ProcessResult check(Site& site, std::vector<std::string> extra = {}) {
  // The flag goes in front, so {"--only", "ap-*"} becomes --check --only ap-* and each option
  // keeps its value next to it.
  extra.insert(extra.begin(), "--check");
  return site.run(extra);
}

}  // namespace

TEST(Check, ListsTheDevicesAndContactsAsksAndWritesNothing) {
  Site site;
  site.start(kFleet);
  // The export section gives neither port, user, queue nor password. The output must therefore
  // show 5672, guest and kelvarro as the values used, and list the missing broker password among
  // the prompts.
  write_settings(site, "", "[DataExport]\ndx_enable = on\ndx_srv_addr = 127.91.9.9\n");
  // Taken after the settings and the CSV file are written, so that any difference later comes from
  // the check itself.
  const auto before = folder_contents(site.dir.path());

  // No input at all: a run would stop at the first prompt.
  auto r = check(site);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Compared as a whole, so an extra or missing line fails too. The 3 devices are a, listed and
  // csv-ap: the inactive controller is left out, and APs still to be learned from a controller
  // cannot be counted yet.
  EXPECT_EQ(r.out,
            "Checking config.ini (nothing is contacted, asked or written)\n"
            "Processing CSV file.\n"
            "Devices the run would contact:\n"
            "  a       127.91.1.1  controller gen 1  ssh/22     [WLC-a]\n"
            "  listed  127.91.2.1  AP                telnet/23  [AP-List] line 19\n"
            "  csv-ap  127.91.2.2  AP                telnet/23  aps.csv line 2\n"
            "  and the APs the controllers list, learned when the run contacts them\n"
            "Not contacted: [WLC-off] (inactive: its active key is empty)\n"
            "Asked at start-up (not by --check): WLC username (WLC-a); WLC password (WLC-a); "
            "RabbitMQ password (guest)\n"
            "Poll documents exported to 127.91.9.9:5672, queue kelvarro (not contacted by --check)\n"
            "Check passed: 3 devices, 0 warnings, 0 errors\n");
  EXPECT_EQ(folder_contents(site.dir.path()), before);
  expect_nothing_contacted(site);
}

TEST(Check, ShowsTheExportBrokerAsTls) {
  Site site;
  site.start(kFleet);
  // The content is no certificate, yet the check must pass: it asks that the file can be read, as
  // the missing-file case of ErrorsEndWithStatusOne shows, and does not parse it.
  write_file(site.dir / "ca.pem", "read by the export, not by --check");
  write_settings(site, "",
                 "[DataExport]\ndx_enable = on\ndx_srv_addr = broker.example\ndx_srv_port = 5671\n"
                 "dx_srv_pasw = x\ndx_tls = on\ndx_tls_ca = ca.pem\n");
  auto r = check(site);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Poll documents exported to broker.example:5671 over TLS, queue kelvarro (not contacted by "
                       "--check)\n"),
            std::string::npos)
      << r.out;
  expect_nothing_contacted(site);
}

// --only narrows the list as it narrows the run: a pattern naming a listed AP leaves the
// controller for its AP listing only; one naming a settings-file AP leaves it out.
TEST(Check, OnlyListsTheDevicesItChooses) {
  Site site;
  site.start(kFleet);
  // With the controller login given, no prompt is left over for these runs.
  write_settings(site, "wlc_user = admin\nwlc_pasw = lab-pass\n");
  auto learned = check(site, {"--only", "ap-*"});
  EXPECT_EQ(learned.exit_status, 0) << learned.out << learned.err;
  // Two spaces after "a" mean that the name column is one character wide. A row for listed or
  // csv-ap would widen it, as in the full listing, and this text would not be found.
  EXPECT_NE(learned.out.find("  a  127.91.1.1  controller gen 1  ssh/22  [WLC-a] (AP listing only)\n"), std::string::npos)
      << learned.out;
  EXPECT_EQ(learned.out.find("listed "), std::string::npos) << learned.out;

  auto listed = check(site, {"--only", "listed"});
  EXPECT_EQ(listed.exit_status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("Not contacted: [WLC-a] (not chosen by --only), [WLC-off]"), std::string::npos) << listed.out;
  // The comma belongs to the search: it rejects "1 devices".
  EXPECT_NE(listed.out.find("Check passed: 1 device,"), std::string::npos) << listed.out;
  expect_nothing_contacted(site);
}

TEST(Check, WarningsAreShownAndLeaveTheStatusAlone) {
  Site site;
  site.start(kFleet);
  write_settings(site, "concurent_conn = 4\nap_fs_check = on\n", "[WLC-b]\nactive = no\nipaddr = 127.91.1.2\n");
  auto r = check(site);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "WARNING: config.ini:6: unknown key \"concurent_conn\" in [General] (did you mean concurrent_conn?)\n"
            "WARNING: config.ini:7: ap_fs_check = on is read as no (this key is on only for yes, true, t or 1)\n"
            "WARNING: config.ini:25: active = no in [WLC-b] leaves the controller active (only an empty value "
            "switches it off)\n");
  // The fourth device is [WLC-b]: "no" is not an empty value, so the controller stays in the list,
  // unlike [WLC-off].
  EXPECT_NE(r.out.find("Check passed: 4 devices, 3 warnings, 0 errors\n"), std::string::npos) << r.out;
  expect_nothing_contacted(site);
}

TEST(Check, ErrorsEndWithStatusOne) {
  struct Case {
    // general and rest are added to the settings, and remove names a file deleted from the folder
    // once they are written. An empty string leaves that step without effect.
    std::string name, general, rest, remove;
    std::vector<std::string> extra;
    std::string error;  // part of what is printed
  };
  // Each case breaks one thing in settings that otherwise pass. "other = bad.csv" has no heading
  // because it continues [AP-CSV] as a second inventory.
  const Case cases[] = {
      {"settings error", "ssh_host_key_policy = loose\n", "", "", {},
       "'loose' is not a host key policy (accept-new, strict or off)"},
      {"command list missing", "", "", "cmdlist_tillo.txt", {}, "cannot open command list \"cmdlist_tillo.txt\""},
      {"DFS file missing", "dfstrace_enable = on\ndfs_tracecmds_vorsk = dfs.txt\n", "", "", {},
       "cannot open DFS trace-command file \"dfs.txt\""},
      {"CSV row unreadable", "", "other = bad.csv\n", "", {}, "ERROR: AP import: bad.csv line 2: "},
      {"controller without address", "", "[WLC-c]\nwlc_user = u\nwlc_pasw = p\n", "", {},
       "ERROR: [WLC-c] has no ipaddr: the run would fail to connect to it"},
      {"known-hosts file a folder", "ssh_known_hosts = .\n", "", "", {}, "known-hosts file \".\" is not a file"},
      {"TLS CA file missing", "", "[DataExport]\ndx_enable = on\ndx_srv_pasw = x\ndx_tls = on\ndx_tls_ca = ca.pem\n", "",
       {}, "[DataExport] dx_tls_ca: cannot read 'ca.pem': No such file or directory"},
      {"settings file missing", "", "", "", {"-c", "none.ini"}, "ERROR: Config file not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and lab for each case, so a file removed for one is there again for the next.
    Site site;
    site.start(kFleet);
    write_settings(site, c.general, c.rest);
    write_file(site.dir / "bad.csv", "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC,APLOCATION\n\"x,1.2.3.4,,\n");
    if (!c.remove.empty()) fs::remove(site.dir / c.remove);
    const auto before = folder_contents(site.dir.path());
    auto r = check(site, c.extra);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    // Both streams are joined, so a case need not say which of them carries its message.
    EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
    EXPECT_EQ(folder_contents(site.dir.path()), before);
    expect_nothing_contacted(site);
  }
}

// The run goes on as ever; its status is that of a clean run.
TEST(Check, ARunShowsTheWarningsOnStandardErrorAndInItsLog) {
  Site site;
  // No controller and no AP is configured and no lab is started, so the run has nothing to poll
  // and can end with status 0.
  site.settings("concurent_conn = 4\n", "");
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string warning = "config.ini:2: unknown key \"concurent_conn\" in [General] (did you mean concurrent_conn?)";
  EXPECT_EQ(r.err, "WARNING: " + warning + "\n");
  std::vector<fs::path> logs;
  for (const auto& f : fs::directory_iterator(site.dir / "logs")) logs.push_back(f.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = read_file(logs[0]);
  EXPECT_NE(log.find(" WARNING: " + warning + "\n"), std::string::npos) << log;
}

namespace {

// kelvarro --worker --check reads a worker's settings as the worker does: it says what
// the worker would use and fails where the worker would not start.
TEST(Check, AWorkersSettingsAsTheWorkerReadsThem) {
  // The controller is switched off by its empty active key, yet its credentials must still be
  // reported. [Distribution] comes last, so a line appended to this text belongs to that section.
  const std::string good =
      "[General]\nwlc_type = 1\nap_user = admin\nap_pasw = x\n[WLC-north]\nactive =\nwlc_user = admin\n"
      "wlc_pasw = x\n[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_pasw = pw\n[Distribution]\nsites = north\n";
  struct Case {
    const char* what;
    std::string settings;
    // Permission bits set with chmod after the files are written, so the umask of the test has no
    // influence on them.
    mode_t settings_mode, keys_mode;
    int status;
    std::string shown;  // part of what is printed
  };
  // The same fault weighs differently by file: settings that others can read give a warning and
  // status 0, while a key file the group can read gives status 1. Likewise a missing password,
  // which the check of a run merely lists as a prompt, is an error here.
  const Case cases[] = {
      {"a worker's settings", good, 0600, 0600, 0,
       "Broker: 127.0.0.1:5672, user guest\nSites served: north (their keys in "},
      {"the credentials of each section", good, 0600, 0600, 0,
       "  [WLC-north]: wlc_user, wlc_pasw, ap_user, ap_pasw\n"
       "  [General] (the APs a run's settings file lists): ap_user, ap_pasw\nCheck passed: 0 warnings, 0 errors\n"},
      {"settings others can read", good, 0644, 0600, 0,
       "holds passwords and can be read by group or others (mode 0644): make it readable by its owner only"},
      {"keys the group can read", good, 0600, 0640, 1, "can be read by group or others (mode 0640)"},
      {"no broker password", testsupport::replaced_once(good, "dx_srv_pasw = pw\n", ""), 0600, 0600, 1,
       "[DataExport] dx_srv_pasw is not set (a worker logs in to the broker)"},
      {"a credential to ask for", testsupport::replaced_once(good, "active =\nwlc_user = admin\nwlc_pasw = x\n", "wlc_user = a\n"),
       0600, 0600, 1, "ERROR: asked at start-up: WLC password (WLC-north): a worker service has nobody to answer"},
      {"a site without a key", good + "key_file = keys\n", 0600, 0600, 1, "holds no key for the site north"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    // Holds a key for south alone. The last case points key_file at it while serving north, and so
    // must fail.
    write_file(dir / "keys", "south " + test_site_key("south") + "\n");
    write_file(dir / "config.ini", with_site_keys(dir.path(), c.settings));
    ::chmod((dir / "config.ini").c_str(), c.settings_mode);
    ::chmod((dir / "keys").c_str(), c.keys_mode);
    const auto r = testsupport::run_process(
        {testsupport::kelvarro_binary().string(), "-wd", dir.path().string() + "/", "--worker", "--check"},
        dir.path(), "", std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir / "logs"));
  }
}

// A run warns of a settings file of passwords that others can read, and goes on.
TEST(Check, ARunWarnsOfPasswordsOthersCanRead) {
  Site site;
  // No devices here either, so the file mode is the one thing to warn of and standard error can be
  // compared whole.
  site.settings(std::string("ap_mode = ssh\n") + kCreds, "");
  ::chmod((site.dir / "config.ini").c_str(), 0644);
  const auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "WARNING: config.ini holds passwords and can be read by group or others (mode 0644): make it readable by "
            "its owner only (chmod 600 config.ini)\n");
}

}  // namespace

namespace {

// A new key is a line of a key file; a name that is no site's is refused.
TEST(Check, MakeSiteKeyPrintsALineOfAKeyFile) {
  testsupport::TempDir dir;
  auto make = [&](const std::string& site) {
    return testsupport::run_process({testsupport::kelvarro_binary().string(), "--make-site-key", site}, dir.path(),
                                    "", std::chrono::seconds(30));
  };
  // The same name twice: the differing outputs below show that the key does not follow from the
  // site name.
  const auto first = make("north"), second = make("north");
  EXPECT_EQ(first.exit_status, 0) << first.err;
  // regex_match has to cover the whole output, so it is exactly one line: the name, a space and 64
  // hex digits, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("north [0-9a-f]{64}\n"))) << first.out;
  EXPECT_NE(first.out, second.out);
  // The name reaches the program as one argument, space included. In a key file a space separates
  // the name from its key.
  const auto bad = make("north campus");
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("'north campus' is not a site name"), std::string::npos) << bad.err;
  // Nothing on standard output, so output redirected into a key file adds no line when the name is
  // refused.
  EXPECT_TRUE(bad.out.empty());
}

}  // namespace
