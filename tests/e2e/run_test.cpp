// Whole runs of the built kelvarro program against fleets of the device lab: the
// banner, the documents, the command-list directives, both file modes over two runs,
// the AP imports, a mix of failing devices with their exact summary, names from devices
// in file names and markup, and a document that cannot be written.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "base/text.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;

TEST(Run, FirstGenerationOverTelnetAndSshWithEveryApKind) {
  Site site;
  site.start(R"({"devices": [
    {"name": "wlc-a", "kind": "gen1", "address": "127.88.1.1"},
    {"name": "wlc-b", "kind": "gen1", "address": "127.88.1.2"},
    )" + ap_devices("127.88.2", "wlc-a") + ",\n" + ap_devices("127.88.3", "wlc-b") + "]}");
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\n") + kCreds,
                "[WLC-first]\nipaddr = 127.88.1.1\nmode = telnet\n[WLC-second]\nipaddr = 127.88.1.2\nmode = ssh\n",
                {{"cmdlist_wlc", "show sysinfo\nshow ap join-stats %apname%\n"},
                 {"cmdlist_vorsk", "# Vorsk list\n*show inventory*\nshow clock\ndir flash:/%apimage%\n"}});
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(summary(r.out), summary_text(8, 8, 0, {})) << r.out;
  EXPECT_NE(r.out.find("* WLC Type Gallix[1] Quarn[2]   : 1\n"
                       "* Transfer mode                 : tftp\n"
                       "* Poller enable                 : True\n"
                       "* Event enable                  : False\n"
                       "* DFS trace enable              : False\n"
                       "* WLC config backup             : False\n"
                       "* WLC AP crash upload           : False\n"
                       "* WLC Support Bundle upload     : False\n"),
            std::string::npos)
      << r.out;

  fs::path day = site.day_folder();
  for (const char* f : {"wlc_wlc-a.log", "wlc_wlc-b.log", "vorsk_wlc-a-v.log", "tillo_wlc-a-t.log",
                        "tillo_qca_wlc-b-q.log", "tillo_bcm_wlc-b-b.log"})
    EXPECT_TRUE(fs::exists(day / f)) << f;
  std::string wlc = read_file(day / "wlc_wlc-a.log");
  EXPECT_EQ(wlc.rfind("<run timestamp='", 0), 0u);
  EXPECT_NE(wlc.find("' device='wlc' hostname='wlc-a' version='"), std::string::npos);
  for (const char* ap : {"wlc-a-v", "wlc-a-t", "wlc-a-q", "wlc-a-b"})
    EXPECT_NE(wlc.find(std::string("<cmd string='show ap join-stats ") + ap + "'>"), std::string::npos) << ap;
  std::string vorsk = read_file(day / "vorsk_wlc-a-v.log");
  EXPECT_NE(vorsk.find("device='vorsk' hostname='wlc-a-v' model='OVN-V2410E-A' version='"), std::string::npos);
  EXPECT_NE(vorsk.find("<cmd string='show inventory'>"), std::string::npos);
  EXPECT_NE(vorsk.find("<cmd string='dir flash:/vk24'>"), std::string::npos);
  EXPECT_EQ(vorsk.find("Vorsk list"), std::string::npos);
  EXPECT_EQ(vorsk.substr(vorsk.size() - 8), "</run>\n\n");
  // The Vorsk AP got the CAPWAP console command at login and again before its poll.
  auto lines = site.lab->transcript().lines("wlc-a-v");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug capwap con cli"), 2);

  // A second run of the day appends, without the first-run lines.
  auto again = site.run();
  EXPECT_EQ(summary(again.out), summary_text(8, 8, 0, {}));
  vorsk = read_file(day / "vorsk_wlc-a-v.log");
  EXPECT_EQ(std::count(vorsk.begin(), vorsk.end(), '\n') > 0, true);
  std::size_t runs = 0;
  for (std::size_t p = vorsk.find("<run "); p != std::string::npos; p = vorsk.find("<run ", p + 1)) ++runs;
  EXPECT_EQ(runs, 2u);
  std::size_t inventories = 0;
  for (std::size_t p = vorsk.find("<cmd string='show inventory'>"); p != std::string::npos;
       p = vorsk.find("<cmd string='show inventory'>", p + 1))
    ++inventories;
  EXPECT_EQ(inventories, 1u);
}

TEST(Run, SecondGenerationOverSshInTimeStampMode) {
  Site site;
  site.start(R"({"devices": [
    {"name": "core", "kind": "gen2", "address": "127.88.4.1", "prompt": "core/wlc.1"},
    )" + ap_devices("127.88.5", "core") + "]}");
  site.settings(std::string("wlc_type = 2\nfile_timestamp = yes\nap_name_filter = -v\n") + kCreds,
                "[WLC-core]\nipaddr = 127.88.4.1\nmode = ssh\nap_mode = telnet\n",
                {{"cmdlist_nexar", "show version\n*show ap summary\n"}});
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Four APs listed, one passes the name filter.
  EXPECT_EQ(summary(r.out), summary_text(4, 1, 0, {})) << r.out;
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(site.dir / "data")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  std::regex nexar_name(R"(kelvarro_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}_core-wlc_1\.log)");
  std::regex ap_name(R"(kelvarro_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}_vorsk_core-v\.log)");
  EXPECT_TRUE(std::regex_match(names[0], nexar_name) || std::regex_match(names[1], nexar_name));
  EXPECT_TRUE(std::regex_match(names[0], ap_name) || std::regex_match(names[1], ap_name));
  // A second run writes files of its own, and each of its polls is a first run again.
  auto again = site.run();
  EXPECT_EQ(summary(again.out), summary_text(4, 1, 0, {}));
  names.clear();
  for (auto& e : fs::directory_iterator(site.dir / "data")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 4u) << testing::PrintToString(names);
  for (const auto& n : names) {
    EXPECT_EQ(n.find(".tmp"), std::string::npos);
    std::string doc = read_file(site.dir / "data" / n);
    if (n.find("core-wlc") != std::string::npos) {
      EXPECT_NE(doc.find("device='Nexar' hostname='core/wlc.1' model='Nexar-Quarn' version='"), std::string::npos);
      EXPECT_NE(doc.find("<cmd string='show ap summary'>"), std::string::npos);
    }
  }
}

TEST(Run, ImportedApsAndAMixOfFailures) {
  Site site;
  site.start(R"({"devices": [
    {"name": "ok-1", "kind": "vorsk", "address": "127.88.6.1", "model": "OVN-V2210I-E"},
    {"name": "ok-2", "kind": "tillo", "address": "127.88.6.2", "model": "OVN-T8100E-A"},
    {"name": "badpass", "kind": "vorsk", "address": "127.88.6.4", "faults": {"reject_password": true}},
    {"name": "closes", "kind": "vorsk", "address": "127.88.6.5", "faults": {"close_in_command": 6}},
    {"name": "garbage", "kind": "tillo", "address": "127.88.6.6", "model": "OVN-T4100I-E",
     "faults": {"invalid_utf8": true, "split_utf8": true}},
    {"name": "csv-1", "kind": "vorsk", "address": "127.88.7.1"},
    {"name": "csv-2", "kind": "vorsk", "address": "127.88.7.2"}
  ]})");
  write_file(site.dir / "aps.csv",
             "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC,APLOCATION\n"
             "csv-1,127.88.7.1,02:00:00:00:07:01,Site A\n"
             "csv-2,127.88.7.2,02:00:00:00:07:02,Site B\n"
             "csv-3,127.88.7.3,02:00:00:00:07:03,Site C\n"
             "\n");
  // One worker: the APs are taken in queue order, so equal counts list in that order.
  site.settings(std::string("loc_filter = on\nloc_list = Site A,Site C\nap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                "[AP-List]\nOK-1 = 127.88.6.1\nok-2 = 127.88.6.2\nbadpass = 127.88.6.4\n"
                "closes = 127.88.6.5\ngarbage = 127.88.6.6\nshort = 127.88.6\n"
                "[AP-CSV]\nsite = aps.csv\n");
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 3) << r.err;  // completed, with failures
  // AP-List: five counted (the three-piece address is skipped); CSV: three rows, two
  // pass the filter (csv-3 has no device and fails to connect); the blank line is no row.
  EXPECT_EQ(summary(r.out),
            summary_text(8, 7, 3,
                         {"AP connection error: SSH to 127.88.6.4:22: authentication failed: Access denied for "
                          "'password'. Authentication that can continue: password: 1",
                          "AP connection error: The session to the AP was closed while running command: show "
                          "version: 1",
                          "AP connection error: SSH to 127.88.7.3:22: connection failed: Connection refused: 1"}))
      << r.out;
  fs::path day = site.day_folder();
  EXPECT_TRUE(fs::exists(day / "vorsk_ok-1.log"));
  EXPECT_TRUE(fs::exists(day / "tillo_ok-2.log"));
  EXPECT_TRUE(fs::exists(day / "vorsk_csv-1.log"));
  EXPECT_FALSE(fs::exists(day / "vorsk_csv-2.log"));
  std::string garbage = read_file(day / "tillo_garbage.log");
  EXPECT_NE(garbage.find("\xEF\xBF\xBD"), std::string::npos);  // replaced, not dropped
  EXPECT_EQ(r.err.find("Error importing APs from CSV"), std::string::npos) << r.err;
}

TEST(Run, NamesFromDevicesInFileNamesAndMarkup) {
  Site site;
  site.start(R"({"devices": [
    {"name": "wlc-slash", "kind": "gen1", "address": "127.88.20.1", "prompt": "lab/wlc.1", "version": "8.10&1<x>"},
    {"name": "wlc-quote", "kind": "gen2", "address": "127.88.20.2", "prompt": "q\"&>n"},
    {"name": "ap-odd", "kind": "vorsk", "address": "127.88.21.1", "model": "OVN-V2410E-A", "prompt": "ap'&<i1",
     "controller": "wlc-slash"}
  ]})");
  const std::map<std::string, std::string> lists{{"cmdlist_wlc", "show sysinfo\nshow ap join-stats %apname%\n"}};
  const std::string gen1 = "[WLC-slash]\nipaddr = 127.88.20.1\nmode = telnet\n";
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\n") + kCreds, gen1, lists);
  auto r = site.run();
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out << r.err;

  // A "/" in the controller's system name is no folder; everything else stays.
  fs::path day = site.day_folder();
  ASSERT_TRUE(fs::exists(day / "wlc_lab-wlc.1.log")) << r.err;
  std::string wlc = read_file(day / "wlc_lab-wlc.1.log");
  EXPECT_NE(wlc.find("' device='wlc' hostname='lab/wlc.1' version='8.10&amp;1&lt;x&gt;'>\n"), std::string::npos)
      << wlc;
  // The listed AP name is escaped in the attribute and sent to the controller as it is.
  EXPECT_NE(wlc.find("<cmd string='show ap join-stats ap&apos;&amp;&lt;i1'>\n"), std::string::npos) << wlc;
  auto sent = site.lab->transcript().lines("wlc-slash");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "show ap join-stats ap'&<i1"), 1);
  std::string ap = read_file(day / "vorsk_ap'&<i1.log");
  EXPECT_NE(ap.find("' device='vorsk' hostname='ap&apos;&amp;&lt;i1' model='OVN-V2410E-A' version='"),
            std::string::npos)
      << ap;

  // The time-stamp mode form of the controller's file name.
  fs::remove_all(site.dir / "data");
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\nfile_timestamp = yes\nap_name_filter = none\n") + kCreds,
                gen1, lists);
  r = site.run();
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(site.dir / "data")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names) << r.err;
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(kelvarro_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}_wlc_lab-wlc\.1\.log)")))
      << names[0];

  // The second generation's opening text.
  fs::remove_all(site.dir / "data");
  site.settings(std::string("wlc_type = 2\n") + kCreds, "[WLC-quote]\nipaddr = 127.88.20.2\nmode = ssh\n");
  r = site.run();
  std::string nexar = read_file(site.day_folder() / "Nexar-Quarn_q\"&>n.log");
  EXPECT_NE(nexar.find("' device='Nexar' hostname='q&quot;&amp;&gt;n' model='Nexar-Quarn' version='"),
            std::string::npos)
      << nexar;
}

TEST(Run, ADocumentThatCannotBeWrittenIsAnErrorOfItsOwn) {
  Site site;
  site.start(R"({"devices": [
    {"name": "blocked", "kind": "vorsk", "address": "127.88.22.1", "model": "OVN-V2210I-E"},
    {"name": "free", "kind": "vorsk", "address": "127.88.22.2", "model": "OVN-V2210I-E"}
  ]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                "[AP-List]\nblocked = 127.88.22.1\nfree = 127.88.22.2\n");
  // A folder where the AP's file of the day belongs, for each day the run may take
  // as its own (local or universal time, a run across midnight).
  const auto now = std::chrono::system_clock::now();
  for (int days : {-1, 0, 1}) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::hours(24 * days));
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
    fs::create_directories(site.dir / "data" / date / "vorsk_blocked.log");
  }
  auto r = site.run({"--cli-logging"});

  // The other AP's file shows which day folder the run took.
  fs::path day;
  for (auto& e : fs::recursive_directory_iterator(site.dir / "data"))
    if (e.path().filename() == "vorsk_free.log") day = e.path().parent_path();
  ASSERT_FALSE(day.empty()) << r.out << r.err;
  const std::string path = "././data/" + fs::relative(day, site.dir / "data").string() + "/vorsk_blocked.log";
  // Both APs count as processed; the write is the only error.
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {"Output write error: " + path + ": Is a directory: 1"})) << r.out;
  EXPECT_NE(r.out.find(" CRITICAL: blocked                  : OVN-V2210I-E         - Output write error: " + path +
                       ": Is a directory\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Connection error"), std::string::npos) << r.out;
}

// A fleet whose devices misbehave in dialogues: each ends with its own failure, no
// output lands under the wrong command, and the run ends within its deadlines.
TEST(Run, FaultFleetEndsEveryDeviceWithItsOwnFailure) {
  Site site;
  site.start(R"({"devices": [
    {"name": "gate", "kind": "gen1", "address": "127.88.8.1", "max_login_failures": 0,
     "faults": {"reject_password": true}},
    {"name": "hub", "kind": "gen1", "address": "127.88.8.2"},
    {"name": "quiet", "kind": "vorsk", "address": "127.88.9.1", "controller": "hub",
     "faults": {"silent_after_commands": 8}},
    {"name": "flood", "kind": "vorsk", "address": "127.88.9.2", "controller": "hub",
     "faults": {"large_output": {"command": "show tech", "bytes": 20971520},
                "slow_output": {"chunk_bytes": 65536, "delay_ms": 50}}},
    {"name": "noenable", "kind": "vorsk", "address": "127.88.9.3", "controller": "hub",
     "faults": {"wrong_enable": true}},
    {"name": "chatty", "kind": "vorsk", "address": "127.88.9.4", "faults": {"endless_output": "show tech"}}
  ]})");
  // Controller-listed APs over Telnet; the one listed in the settings over SSH.
  site.settings(std::string("wlc_type = 1\nap_mode = ssh\nap_timeout = 2\ndevice_deadline = 25\n") + kCreds,
                "[WLC-gate]\nipaddr = 127.88.8.1\nmode = telnet\n"
                "[WLC-hub]\nipaddr = 127.88.8.2\nmode = telnet\nap_mode = telnet\n"
                "[AP-List]\nchatty = 127.88.9.4\n",
                {{"cmdlist_vorsk", "show clock\nshow tech\nshow inventory\n"}});
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 3) << r.err;
  const std::string s = summary(r.out);
  EXPECT_NE(s.find("Total APs           : 4\nProcessed APs       : 4\nFailed APs          : 2\n"), std::string::npos)
      << r.out;
  for (const char* line : {"AP cmd error: Timeout while running command: show tech (2): 2\n",
                           "WLC connection error                    : 1\n",
                           "AP connection error: Incorrect enable password.: 1\n",
                           "AP connection error: device deadline passed: 1\n"})
    EXPECT_NE(s.find(line), std::string::npos) << line << s;

  fs::path day = site.day_folder();
  // After a command that timed out, the session is opened again and the next
  // command gets its own output, not the late rest of the one before.
  for (const char* name : {"quiet", "flood"}) {
    SCOPED_TRACE(name);
    std::string doc = read_file(day / (std::string("vorsk_") + name + ".log"));
    EXPECT_NE(doc.find("<cmd string='show tech'>\nError collecting command: show tech - "
                       "Timeout while running command: show tech (2)\n</cmd>"),
              std::string::npos)
        << doc.substr(0, 2000);
    auto inventory = doc.substr(doc.find("<cmd string='show inventory'>"));
    EXPECT_NE(inventory.find("Unit     Model"), std::string::npos) << inventory.substr(0, 2000);
    EXPECT_EQ(inventory.find("tech-support"), std::string::npos);
    EXPECT_EQ(doc.substr(doc.size() - 8), "</run>\n\n");
  }
  // What the endless device gave before its deadline is kept, closed as a document.
  std::string chatty = read_file(day / "vorsk_chatty.log");
  EXPECT_NE(chatty.find("<cmd string='show tech'>\nError collecting command: show tech - device deadline passed\n"),
            std::string::npos)
      << chatty.substr(0, 2000);
  EXPECT_EQ(chatty.find("<cmd string='show inventory'>"), std::string::npos);
  EXPECT_EQ(chatty.substr(chatty.size() - 8), "</run>\n\n");
  // The refused controller was asked three passwords, not for ever.
  auto gate = site.lab->transcript().lines("gate");
  EXPECT_EQ(std::count(gate.begin(), gate.end(), "lab-pass"), 3) << testing::PrintToString(gate);
}

// The transfer password reaches the controller and nothing else: not the verbose
// echo, not the debug log. With none set, an empty one is sent, not a word.
TEST(Run, TransferPasswordStaysOutOfEveryOutput) {
  Site site;
  site.start(R"({"devices": [{"name": "wlc-x", "kind": "gen1", "address": "127.88.10.1",
                              "crash_files": ["AP01_lrad.crash"]}]})");
  const std::string transfer = "collect_ap_crash = yes\ncollect_supp_bundle = yes\nwlc_config_backup = yes\n"
                               "transfer_mode = ftp\nftp_addr = 127.0.0.1\ntftp_addr = 127.0.0.1\n";
  for (const std::string password : {"ftp-Secret-9", ""}) {
    SCOPED_TRACE(password);
    site.lab->transcript().clear();
    site.settings(std::string("wlc_type = 1\n") + kCreds + transfer + (password.empty() ? "" : "ftp_pasw = " + password + "\n"),
                  "[WLC-x]\nipaddr = 127.88.10.1\nmode = ssh\n");
    auto r = site.run({"-v", "-d", "--cli-logging"});
    std::string log;
    for (auto& e : fs::directory_iterator(site.dir / "logs")) log += read_file(e.path());
    std::vector<std::string> sent;
    for (const auto& line : site.lab->transcript().lines("wlc-x"))
      if (line.rfind("transfer upload password", 0) == 0) sent.push_back(line);
    // The crash file, the support bundle and the two configuration copies.
    ASSERT_EQ(sent.size(), 4u) << testing::PrintToString(site.lab->transcript().lines("wlc-x"));
    for (const auto& line : sent) EXPECT_EQ(base::rstrip(line), base::rstrip("transfer upload password " + password));
    for (const std::string& word : {std::string("ftp-Secret-9"), std::string("password None")}) {
      EXPECT_EQ(r.out.find(word), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;
      EXPECT_EQ(log.find(word), std::string::npos);
    }
    EXPECT_NE(r.out.find("transfer upload"), std::string::npos);  // the verbose echo was on
  }
}

