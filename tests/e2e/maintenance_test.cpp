// Whole runs with the AP maintenance stages on: event and core collection and DFS
// tracing against every AP kind over Telnet and SSH, with the lab's APs sending their
// files to real TFTP and FTP servers. What arrives on the servers, what stays on the
// APs, the summary, and that the FTP password appears in no output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/site.hpp"
#include "support/file_servers.hpp"
#include "tools/devsim/ap_data.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

// One AP of each kind with files for both stages: Vorsk event, radio core and crash
// files on flash; Tillo core files; SBC traces and a file the mapping does not list
// in RAM. The models are in the packaged mapping.
std::string maintenance_aps(const std::string& prefix, const std::string& controller) {
  const std::string c = controller;
  auto ap = [&](const std::string& suffix, const std::string& kind, const std::string& model, int n,
                const std::string& data) {
    return R"({"name": ")" + c + "-" + suffix + R"(", "kind": ")" + kind + R"(", "address": ")" + prefix + "." +
           std::to_string(n) + R"(", "model": ")" + model + R"(", "controller": ")" + c + R"(", "ap": )" + data +
           "}";
  };
  auto cores = [&](const std::string& suffix) {
    const std::string n = c + "-" + suffix;
    return R"("core_files": [{"name": ")" + n + R"(.core-radio0.tgz", "size": 700}, {"name": ")" + n +
           R"(.core-wtpd.tgz", "size": 600}, {"name": ")" + n + R"(.alldump.tgz", "size": 500}])";
  };
  const std::string tillo_ram =
      R"("ram_files": [{"name": "tlcfg.db"}, {"name": "radio0.cal"}, {"name": "radio1.cal"}, {"name": "wtpd.state"},
                       {"name": "phycal.bin"}, {"name": "sbc_radar.0", "size": 900}, {"name": "scratch.tmp"}])";
  return ap("v", "vorsk", "OVN-V2410E-A", 1,
            R"({"flash_files": [{"name": "ap_config.txt"}, {"name": "event.r0", "size": 300},
                                {"name": "rcore.radio1", "size": 200}, {"name": "sensord_crash.1", "size": 100}],
                "ram_files": [{"name": "apcfg.dat"}, {"name": "boot.env"}, {"name": "radio0.cal"},
                              {"name": "radio1.cal"}, {"name": "dfs_nol.dat"}, {"name": "deLog.1"},
                              {"name": "sbc_trace.0", "size": 800}, {"name": "scratch.tmp"}]})") +
         ",\n" + ap("t", "tillo", "OVN-T4100I-E", 2, "{" + cores("t") + ", " + tillo_ram + "}") + ",\n" +
         ap("q", "tillo_qca", "OVN-T4150I-E", 3, "{" + cores("q") + ", " + tillo_ram + "}") + ",\n" +
         ap("b", "tillo_bcm", "OVN-T6250E-B", 4, "{" + cores("b") + ", " + tillo_ram + "}");
}

// A file of the lab as the fleet gives it: a name and a size, its bytes made up.
devsim::ApFile file_of(const std::string& name, long long size) {
  devsim::ApFile f;
  f.name = name;
  f.size = size;
  return f;
}

std::set<std::string> names(const std::vector<devsim::ApFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(f.name);
  return out;
}

// The one file of the folder whose name ends with `tail` after a run's time text.
std::optional<fs::path> timed_file(const fs::path& folder, const std::string& tail) {
  std::optional<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0 && n[0] == '2') {
      if (found) return std::nullopt;
      found = e.path();
    }
  }
  return found;
}

std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(MaintenanceRun, EventsAndDfsTracesOfEveryApKindOverTelnetAndSsh) {
  testsupport::TftpServer tftp;
  Site site;
  site.start(R"({"devices": [
    {"name": "wlc-m1", "kind": "gen1", "address": "127.89.1.1"},
    {"name": "wlc-m2", "kind": "gen1", "address": "127.89.1.2"},
    )" + maintenance_aps("127.89.2", "wlc-m1") + ",\n" + maintenance_aps("127.89.3", "wlc-m2") + "]}");
  // Before the stages the lab's APs hold what the fleet gave them.
  const auto flash_before = names(site.lab->device("wlc-m1-v").ap->files(devsim::ApStore::Flash));
  site.settings(std::string("wlc_type = 1\nevent_enable = yes\ndfstrace_enable = yes\ntftp_addr = 127.0.0.1\n"
                            "concurrent_conn = 8\nap_timeout = 20\nap_cert_check = yes\n") +
                    kCreds,
                "[WLC-m1]\nipaddr = 127.89.1.1\nmode = telnet\nap_mode = telnet\n"
                "[WLC-m2]\nipaddr = 127.89.1.2\nmode = ssh\nap_mode = ssh\n");
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(8, 8, 0, {})) << r.out;
  EXPECT_NE(r.out.find("* Event enable                  : True\n* DFS trace enable              : True\n"),
            std::string::npos);

  const fs::path f = tftp.folder();
  std::set<std::string> expected_untimed;
  for (const std::string c : {"wlc-m1", "wlc-m2"}) {
    SCOPED_TRACE(c);
    // Vorsk: each file of interest under "<time>-<ap>_<file>" with the AP's bytes, the
    // AP state once, the RAM archive; then only the other files remain.
    const std::string v = c + "-v";
    const devsim::Device& vd = site.lab->device(v);
    for (auto [file, size] : {std::pair<std::string, int>{"event.r0", 300}, {"rcore.radio1", 200},
                              {"sensord_crash.1", 100}}) {
      auto p = timed_file(f, "-" + v + "_" + file);
      ASSERT_TRUE(p) << file << " " << testing::PrintToString(folder_names(f));
      EXPECT_EQ(read_file(*p), devsim::ap_file_content(file_of(file, size))) << file;
    }
    for (const std::string tail : {"_show-tech.log", "_show-logg.log", "_OVN-V2410E-A.tar"})
      EXPECT_TRUE(timed_file(f, "-" + v + tail)) << tail << " " << testing::PrintToString(folder_names(f));
    EXPECT_EQ(names(vd.ap->files(devsim::ApStore::Flash)), (std::set<std::string>{"ap_config.txt"}));
    EXPECT_EQ(names(vd.ap->files(devsim::ApStore::Ram)),
              (std::set<std::string>{"apcfg.dat", "boot.env", "radio0.cal", "radio1.cal", "dfs_nol.dat", "deLog.1"}));
    auto lines = site.lab->transcript().lines(v);
    std::size_t techs = 0;
    for (const auto& l : lines) techs += l.rfind("show tech | redirect tftp://127.0.0.1///", 0) == 0;
    EXPECT_EQ(techs, 1u);

    // Tillo kinds: the core files under their own names, removed from the AP.
    for (const std::string k : {"t", "q", "b"}) {
      const std::string n = c + "-" + k;
      for (const std::string core : {".core-radio0.tgz", ".core-wtpd.tgz", ".alldump.tgz"}) {
        EXPECT_TRUE(fs::exists(f / (n + core))) << n + core;
        expected_untimed.insert(n + core);
      }
      EXPECT_TRUE(site.lab->device(n).ap->files(devsim::ApStore::Cores).empty()) << n;
    }
    // DFS: the spectrum upload on the Tillo AP, whose RAM stays as it was; the archive
    // on the other two, whose RAM keeps only what the mapping lists.
    EXPECT_TRUE(timed_file(f, "-" + c + "-t_OVN-T4100I-E.tgz")) << testing::PrintToString(folder_names(f));
    EXPECT_EQ(names(site.lab->device(c + "-t").ap->files(devsim::ApStore::Ram)).count("sbc_radar.0"), 1u);
    EXPECT_TRUE(timed_file(f, "-" + c + "-q_OVN-T4150I-E.tar"));
    EXPECT_TRUE(timed_file(f, "-" + c + "-b_OVN-T6250E-B.tar"));
    EXPECT_EQ(names(site.lab->device(c + "-q").ap->files(devsim::ApStore::Ram)),
              (std::set<std::string>{"tlcfg.db", "radio0.cal", "radio1.cal", "wtpd.state"}));
    EXPECT_EQ(names(site.lab->device(c + "-b").ap->files(devsim::ApStore::Ram)),
              (std::set<std::string>{"tlcfg.db", "radio0.cal", "radio1.cal", "phycal.bin", "wtpd.state"}));
  }
  EXPECT_EQ(flash_before.count("event.r0"), 1u);
  // The certificate check after the DFS re-arming reads the certificate, not what the
  // re-arming commands left on the line (over Telnet too).
  std::string certs;
  for (const auto& e : fs::directory_iterator(site.day_folder()))
    if (e.path().string().ends_with("_ap_cert_check.csv")) certs = read_file(e.path());
  for (const std::string v : {"wlc-m1-v,OVN-V2410E-A,MIC,", "wlc-m2-v,OVN-V2410E-A,MIC,"})
    EXPECT_NE(certs.find("\r\n" + v), std::string::npos) << v << "\n" << certs;
  // Nothing else arrived: 6 timed files per Vorsk AP, 1 per other AP, and the cores.
  EXPECT_EQ(folder_names(f).size(), 2 * (6 + 3) + expected_untimed.size()) << testing::PrintToString(folder_names(f));
}

TEST(MaintenanceRun, FtpUploadsWithAndWithoutPasswordKeepThePasswordOutOfEveryOutput) {
  const std::string password = "Ftp-Pa55-xyzzy";
  testsupport::FtpServer ftp({{"anonymous@kelvarro", ""}, {"up@load", password}});
  struct Case {
    const char* what;
    std::string credentials;
  };
  const Case cases[] = {
      {"the default user, holding an at sign, without a password", ""},
      {"a user holding an at sign, with a password", "ftp_user = up@load\nftp_pasw = " + password + "\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    Site site;
    const std::string a = "127.89.4." + std::to_string(round);
    site.start(R"({"devices": [{"name": "ftp-v", "kind": "vorsk", "address": ")" + a + R"(", "model": "OVN-V2410E-A",
        "ap": {"flash_files": [{"name": "ap_config.txt"}, {"name": "event.r1", "size": 64}]}}]})");
    site.settings(std::string("ap_mode = ssh\nevent_enable = yes\ntransfer_mode = ftp\nftp_addr = 127.0.0.1\n") +
                      c.credentials + kCreds,
                  "[AP-List]\nftp-v = " + a + "\n");
    auto r = site.run({"-v", "-d", "--cli-logging"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
    auto file = timed_file(ftp.folder(), "-ftp-v_event.r1");
    ASSERT_TRUE(file) << testing::PrintToString(folder_names(ftp.folder()));
    EXPECT_EQ(read_file(*file), devsim::ap_file_content(file_of("event.r1", 64)));
    fs::remove(*file);
    EXPECT_EQ(names(site.lab->device("ftp-v").ap->files(devsim::ApStore::Flash)),
              (std::set<std::string>{"ap_config.txt"}));
    // The AP was given the password; no output shows it.
    bool sent = false;
    for (const auto& l : site.lab->transcript().lines("ftp-v")) sent = sent || l.find(password) != std::string::npos;
    EXPECT_EQ(sent, !c.credentials.empty());
    std::string log;
    for (auto& e : fs::directory_iterator(site.dir / "logs")) log += read_file(e.path());
    EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_NE(r.out.find("copy flash:/event.r1 ftp://"), std::string::npos) << "the verbose echo was on";
  }
}

TEST(MaintenanceRun, RefusedTimedOutAndUnreachableTransfersAndAHangUpAreCountedAndKeepTheFiles) {
  testsupport::TftpServer tftp;
  Site site;
  site.start(R"({"devices": [
    {"name": "refuse-v", "kind": "vorsk", "address": "127.89.5.1", "model": "OVN-V2410E-A",
     "ap": {"transfer_limit_ms": 500, "flash_files": [{"name": "event.r0", "upload_fault": "error"}, {"name": "rcore.1"}]}},
    {"name": "tout-t", "kind": "tillo", "address": "127.89.5.2", "model": "OVN-T4100I-E",
     "ap": {"core_files": [{"name": "tout-t.core-radio0.tgz", "upload_fault": "timeout"}]}},
    {"name": "hang-v", "kind": "vorsk", "address": "127.89.5.3", "model": "OVN-V2410E-A",
     "ap": {"flash_files": [{"name": "event.r0"}]}, "faults": {"hang_up_in_dialogue": ["copy flash"]}},
    {"name": "far-v", "kind": "vorsk", "address": "127.89.5.4", "model": "OVN-V2410E-A",
     "ap": {"transfer_limit_ms": 500, "flash_files": [{"name": "event.r5"}, {"name": "rcore.5"}]}}]})");
  auto error = [](const std::string& key) { return base::pad_right(key, 40) + ": 1"; };
  const std::string aps = "[AP-List]\nrefuse-v = 127.89.5.1\ntout-t = 127.89.5.2\nhang-v = 127.89.5.3\n";
  const std::string general = std::string("ap_mode = ssh\nevent_enable = yes\nconcurrent_conn = 1\n") + kCreds;

  site.settings(general + "tftp_addr = 127.0.0.1\n", aps);
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 3) << r.err;
  const std::string head = summary_text(3, 3, 1, {});
  EXPECT_EQ(summary(r.out).substr(0, head.size() - 61), head.substr(0, head.size() - 61)) << r.out;
  auto errors = error_lines(r.out);
  EXPECT_EQ(errors.count(error("Upload error (VORSK) (event.r0)")), 1u) << r.out;
  EXPECT_EQ(errors.count(error("Timeout uploading event/core (TILLO)")), 1u) << r.out;
  ASSERT_EQ(errors.size(), 3u) << r.out;
  std::string hang;
  for (const auto& e : errors)
    if (e.rfind("AP connection error: ", 0) == 0) hang = e;
  // The device hung up after its first question; the answer to it found the session closed.
  // The answer is a bare carriage return, which the summary shows as "_" like every
  // control character it prints.
  EXPECT_EQ(hang, error("AP connection error: The session to the AP was closed while running command: _")) << hang;
  // The refused and timed-out files stay; the file the AP could send was sent and removed.
  auto flash = [&](const char* ap) { return names(site.lab->device(ap).ap->files(devsim::ApStore::Flash)); };
  EXPECT_EQ(flash("refuse-v"), (std::set<std::string>{"event.r0"}));
  EXPECT_EQ(flash("hang-v"), (std::set<std::string>{"event.r0"}));
  EXPECT_EQ(site.lab->device("tout-t").ap->files(devsim::ApStore::Cores).size(), 1u);
  EXPECT_TRUE(timed_file(tftp.folder(), "-refuse-v_rcore.1"));
  EXPECT_TRUE(timed_file(tftp.folder(), "-refuse-v_show-tech.log"));

  // No server where the files are to go: each upload answers with an error and every
  // file stays.
  site.settings(general + "tftp_addr = 127.0.0.9\n", "[AP-List]\nfar-v = 127.89.5.4\n");
  auto unreachable = site.run();
  EXPECT_EQ(unreachable.exit_status, 3) << unreachable.err;
  EXPECT_EQ(error_lines(unreachable.out),
            (std::set<std::string>{error("Upload error (VORSK) (event.r5)"), error("Upload error (VORSK) (rcore.5)")}))
      << unreachable.out;
  EXPECT_EQ(flash("far-v"), (std::set<std::string>{"event.r5", "rcore.5"}));
}

// --feature-dfstrace yes over a settings file with DFS tracing off collects the traces
// but, with no trace-command lists read, cannot re-arm the tracing: the log says so
// once at start-up. With tracing on in the file there is nothing to say.
TEST(MaintenanceRun, TheDfsSwitchOverTracingOffInTheFileSaysTracingIsNotReArmed) {
  testsupport::TftpServer tftp;
  Site site;
  site.start(R"({"devices": [{"name": "sw-v", "kind": "vorsk", "address": "127.89.5.9", "model": "OVN-V2410E-A",
    "ap": {"ram_files": [{"name": "apcfg.dat"}, {"name": "sbc_trace.0", "size": 800}]}}]})");
  auto log_of_run = [&] {
    std::string log;
    for (auto& e : fs::directory_iterator(site.dir / "logs")) log += read_file(e.path());
    fs::remove_all(site.dir / "logs");
    return log;
  };
  const std::string general = std::string("ap_mode = ssh\ntftp_addr = 127.0.0.1\n") + kCreds;
  const std::string aps = "[AP-List]\nsw-v = 127.89.5.9\n";
  const std::string warning = "WARNING: --feature-dfstrace yes: DFS traces are collected but tracing is not re-armed";

  site.settings(general, aps);
  auto r = site.run({"--feature-dfstrace", "yes"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  std::string log = log_of_run();
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << "said once";
  EXPECT_TRUE(timed_file(tftp.folder(), "-sw-v_OVN-V2410E-A.tar"));

  site.settings(general + "dfstrace_enable = yes\n", aps);
  r = site.run({"--feature-dfstrace", "yes"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(log_of_run().find(warning), std::string::npos);
}
