// No password of the settings reaches any output of a run. Every password key holds a
// marker of its own; whole runs with every output turned on (debug, verbose and CLI
// echo, the log file, syslog, the run report, the flash check reports and the MD5
// database, transfers over FTP, the export to a broker) must then show no marker in
// anything they produced, while the lab shows that the devices were given them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "e2e/site.hpp"
#include "e2e/worker_process.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"
#include "support/file_servers.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

// One marker per password the settings can hold: the fallbacks of [General], the
// overrides of a controller section, the FTP login and the broker login. The key
// names the marker's place ("general ..." or "section ...") and then the settings key.
struct Marker {
  const char* key;
  const char* value;
};
const Marker kGeneralWlcPasw{"general wlc_pasw", "Mk1-wlcpasw-7Q"};
const Marker kGeneralWlcEnable{"general wlc_enable", "Mk2-wlcenable-7Q"};
const Marker kGeneralApPasw{"general ap_pasw", "Mk3-appasw-7Q"};
const Marker kGeneralApEnable{"general ap_enable", "Mk4-apenable-7Q"};
const Marker kSectionWlcPasw{"section wlc_pasw", "Mk5-wlcpasw-7Q"};
const Marker kSectionWlcEnable{"section wlc_enable", "Mk6-wlcenable-7Q"};
const Marker kSectionApPasw{"section ap_pasw", "Mk7-appasw-7Q"};
const Marker kSectionApEnable{"section ap_enable", "Mk8-apenable-7Q"};
const Marker kFtpPasw{"ftp_pasw", "Mk9-ftppasw-7Q"};
const Marker kExportPasw{"dx_srv_pasw", "Mk10-dxpasw-7Q"};
const Marker kMarkers[] = {kGeneralWlcPasw, kGeneralWlcEnable, kGeneralApPasw,   kGeneralApEnable, kSectionWlcPasw,
                           kSectionWlcEnable, kSectionApPasw,  kSectionApEnable, kFtpPasw,         kExportPasw};

const testsupport::BrokerUser kExportUser{"sk-export", kExportPasw.value};

testsupport::AmqpBroker& broker() {
  static testsupport::AmqpBroker node({kExportUser});
  return node;
}

// Every datagram that reaches 127.0.0.1:514 while it lives, read on a thread of its own.
class SyslogCollector {
 public:
  SyslogCollector() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(514);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind the syslog port 514");
    reader_ = std::jthread([this] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (!stop_ && std::chrono::steady_clock::now() < until) read_ready(100);
    });
  }

  // Stops the reader, takes what is still queued and returns everything received.
  std::vector<std::string> finish() {
    stop_ = true;
    reader_.join();
    for (int i = 0; i < 100000 && read_ready(0);) ++i;
    return datagrams_;
  }

 private:
  // Reads one datagram if one comes within `wait_ms`; false when none did.
  bool read_ready(int wait_ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return false;
    std::lock_guard g(m_);
    datagrams_.emplace_back(buf, std::size_t(n));
    return true;
  }

  base::UniqueFd fd_;
  std::mutex m_;
  std::vector<std::string> datagrams_;
  std::atomic<bool> stop_{false};
  std::jthread reader_;
};

// "<where>: <marker key> in ...<context>..." for each place a marker occurs in `text`.
void find_markers(const std::string& where, const std::string& text, std::vector<std::string>& hits) {
  for (const Marker& m : kMarkers) {
    for (auto p = text.find(m.value); p != std::string::npos; p = text.find(m.value, p + 1)) {
      const auto from = p < 60 ? 0 : p - 60;
      std::string context;
      for (char c : text.substr(from, 60 + std::string(m.value).size() + 60))
        context += (c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c));
      hits.push_back(where + ": " + m.key + " in ..." + context + "...");
    }
  }
}

// "password" and "enable_password" of a lab device.
std::string login(const Marker& password, const Marker& enable) {
  return std::string(R"("password": ")") + password.value + R"(", "enable_password": ")" + enable.value + "\"";
}

// The settings line that gives the marker to its key.
std::string setting(const Marker& m) {
  const std::string key = m.key;
  return key.substr(key.find(' ') + 1) + " = " + m.value + "\n";
}

// Every line the lab's devices received, one text.
std::string given_to_devices(Site& site) {
  std::string received;
  for (const auto& d : site.lab->devices())
    for (const auto& l : site.lab->transcript().lines(d->name)) received += l + "\n";
  return received;
}

// Each marker found in what a run produced: its standard output and error, the syslog
// datagrams, the messages the broker took, and every file under the working folder
// but the settings, the command lists and the lab's own state.
std::vector<std::string> leaks(const Site& site, const testsupport::ProcessResult& r,
                               const std::vector<std::string>& datagrams,
                               const std::vector<testsupport::AmqpMessage>& messages, std::size_t& files_read) {
  std::vector<std::string> hits;
  find_markers("stdout", r.out, hits);
  find_markers("stderr", r.err, hits);
  for (std::size_t i = 0; i < datagrams.size(); ++i) find_markers("syslog #" + std::to_string(i), datagrams[i], hits);
  for (const auto& m : messages) {
    std::string all = m.exchange + "\n" + m.routing_key + "\n" + m.body;
    for (const auto& [k, v] : m.headers) all += "\n" + k + ": " + v;
    find_markers("broker message", all, hits);
  }
  files_read = 0;
  for (auto it = fs::recursive_directory_iterator(site.dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), site.dir.path()).string();
    if (name == "lab") {
      it.disable_recursion_pending();
      continue;
    }
    if (name == "config.ini" || (name.starts_with("cmdlist_") && name.ends_with(".txt")) || !it->is_regular_file())
      continue;
    ++files_read;
    find_markers(name, read_file(it->path()), hits);
  }
  return hits;
}

// Files for both AP maintenance stages: an event file and SBC traces on a Vorsk AP,
// a core file and a radar trace on a Tillo AP; the RAM names are in the packaged mapping.
const char* kVorskFiles = R"("ap": {"flash_files": [{"name": "ap_config.txt"}, {"name": "event.r0", "size": 300}],
    "ram_files": [{"name": "apcfg.dat"}, {"name": "boot.env"}, {"name": "radio0.cal"}, {"name": "radio1.cal"},
                  {"name": "dfs_nol.dat"}, {"name": "deLog.1"}, {"name": "sbc_trace.0", "size": 800}]})";
std::string tillo_files(const std::string& ap) {
  return R"("ap": {"core_files": [{"name": ")" + ap + R"(.core-radio0.tgz", "size": 700}],
    "ram_files": [{"name": "tlcfg.db"}, {"name": "radio0.cal"}, {"name": "radio1.cal"}, {"name": "wtpd.state"},
                  {"name": "sbc_radar.0", "size": 900}]})";
}

}  // namespace

TEST(Secrets, NoPasswordReachesAnyOutput) {
  broker();  // running
  // The controllers are told the FTP login for their crash file, support bundle and
  // configuration copies; the APs send their event files over FTP, their core files
  // and DFS traces over TFTP.
  testsupport::FtpServer ftp(std::vector<testsupport::FtpUser>{{"sk-ftp", kFtpPasw.value}});
  testsupport::TftpServer tftp;
  Site site;
  // wlc-tel and its APs take the passwords of their controller section, over Telnet;
  // wlc-ssh and its APs, and the AP of the settings' list, those of [General].
  const std::string tel_ap = login(kSectionApPasw, kSectionApEnable);
  const std::string gen_ap = login(kGeneralApPasw, kGeneralApEnable);
  site.start(std::string(R"({"devices": [
    {"name": "wlc-tel", "kind": "gen1", "address": "127.90.1.1", "password": ")") + kSectionWlcPasw.value +
             R"("},
    {"name": "wlc-ssh", "kind": "gen1", "address": "127.90.1.2", "password": ")" + kGeneralWlcPasw.value +
             R"(", "crash_files": ["sk-sv_lrad.crash"]},
    {"name": "sk-tv", "kind": "vorsk", "address": "127.90.2.1", "model": "OVN-V2410E-A", "controller": "wlc-tel", )" +
             tel_ap + ", " + kVorskFiles + R"(},
    {"name": "sk-tt", "kind": "tillo", "address": "127.90.2.2", "model": "OVN-T4100I-E", "controller": "wlc-tel", )" +
             tel_ap + ", " + tillo_files("sk-tt") + R"(},
    {"name": "sk-sv", "kind": "vorsk", "address": "127.90.3.1", "model": "OVN-V2410E-A", "controller": "wlc-ssh", )" +
             gen_ap + ", " + kVorskFiles + R"(},
    {"name": "sk-sq", "kind": "tillo_qca", "address": "127.90.3.2", "model": "OVN-T4150I-E", "controller": "wlc-ssh", )" +
             gen_ap + ", " + tillo_files("sk-sq") + R"(},
    {"name": "sk-lv", "kind": "vorsk", "address": "127.90.4.1", "model": "OVN-V2410E-A", )" + gen_ap + ", " +
             kVorskFiles + "}]}");

  const std::string general =
      "wlc_type = 1\nap_mode = telnet\nwlc_user = admin\nap_user = admin\n" + setting(kGeneralWlcPasw) +
      setting(kGeneralWlcEnable) + setting(kGeneralApPasw) + setting(kGeneralApEnable) +
      "syslog_server = 127.0.0.1\nconcurrent_conn = 4\nap_timeout = 20\n"
      "event_enable = yes\ndfstrace_enable = yes\ncollect_ap_crash = yes\ncollect_supp_bundle = yes\n"
      "wlc_config_backup = yes\nap_fs_check = yes\nap_cert_check = yes\n"
      "transfer_mode = ftp\nftp_addr = 127.0.0.1\ntftp_addr = 127.0.0.1\nftp_user = sk-ftp\n" + setting(kFtpPasw);
  const std::string queue = "secrets-docs";
  site.settings(general,
                "[WLC-tel]\nipaddr = 127.90.1.1\nmode = telnet\nap_mode = telnet\n" + setting(kSectionWlcPasw) +
                    setting(kSectionWlcEnable) + setting(kSectionApPasw) + setting(kSectionApEnable) +
                    "[WLC-ssh]\nipaddr = 127.90.1.2\nmode = ssh\nap_mode = ssh\n"
                    "[AP-List]\nsk-lv = 127.90.4.1\n"
                    "[DataExport]\ndx_enable = yes\ndx_srv_addr = 127.0.0.1\ndx_srv_user = sk-export\n"
                    "dx_queue = " + queue + "\n" + setting(kExportPasw));
  const std::string settings_text = read_file(site.dir / "config.ini");
  for (const Marker& m : kMarkers) ASSERT_NE(settings_text.find(m.value), std::string::npos) << m.key;

  SyslogCollector syslog;
  auto r = site.run({"-d", "-v", "--cli-logging", "--report", "run_report.json"});
  const auto datagrams = syslog.finish();
  const auto messages = testsupport::take_messages(broker().port(), kExportUser, queue);

  // The run went through every path that handles a password.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(5, 5, 0, {})) << r.out;
  const fs::path day = site.day_folder();
  for (const char* f : {"wlc_wlc-tel.log", "wlc_wlc-ssh.log", "vorsk_sk-tv.log", "tillo_sk-tt.log", "vorsk_sk-sv.log",
                        "tillo_qca_sk-sq.log", "vorsk_sk-lv.log"})
    EXPECT_TRUE(fs::exists(day / f)) << f;
  EXPECT_TRUE(fs::exists(site.dir / "run_report.json"));
  EXPECT_TRUE(fs::exists(site.dir / "ap_md5_db.json"));
  EXPECT_FALSE(datagrams.empty());
  EXPECT_EQ(messages.size(), 7u);
  auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };
  const auto ftp_files = names(ftp.folder()), tftp_files = names(tftp.folder());
  auto has = [](const std::set<std::string>& files, const std::string& tail) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& n) { return n.ends_with(tail); });
  };
  for (const std::string ap : {"sk-tv", "sk-sv", "sk-lv"})
    EXPECT_TRUE(has(ftp_files, "-" + ap + "_event.r0")) << ap << " " << testing::PrintToString(ftp_files);
  for (const std::string tail : {"sk-tt.core-radio0.tgz", "sk-sq.core-radio0.tgz", "-sk-tv_OVN-V2410E-A.tar",
                                 "-sk-tt_OVN-T4100I-E.tgz", "-sk-sq_OVN-T4150I-E.tar"})
    EXPECT_TRUE(has(tftp_files, tail)) << tail << " " << testing::PrintToString(tftp_files);
  // The devices were given the passwords: each in a dialogue of some device, except
  // the enable passwords of controllers of the first generation, which have no enable
  // level (the next test gives them), and the broker's, which the documents' arrival proves.
  const std::string received = given_to_devices(site);
  for (const Marker& m : {kGeneralWlcPasw, kGeneralApPasw, kGeneralApEnable, kSectionWlcPasw, kSectionApPasw,
                          kSectionApEnable, kFtpPasw})
    EXPECT_NE(received.find(m.value), std::string::npos) << m.key << " was given to no device";
  EXPECT_NE(received.find(std::string("transfer upload password ") + kFtpPasw.value), std::string::npos);

  std::size_t files = 0;
  const auto hits = leaks(site, r, datagrams, messages, files);
  EXPECT_GE(files, 15u);
  EXPECT_TRUE(hits.empty()) << hits.size() << " markers found:\n" << testing::PrintToString(hits);
}

// Controllers of the second generation have an enable level: their enable passwords,
// from [General] and from a controller section, and the login passwords over Telnet
// and SSH, reach the devices and no output.
TEST(Secrets, NoSecondGenerationPasswordReachesAnyOutput) {
  Site site;
  const std::string tel_ap = login(kSectionApPasw, kSectionApEnable);
  const std::string gen_ap = login(kGeneralApPasw, kGeneralApEnable);
  site.start(R"({"devices": [
    {"name": "wlc-n2t", "kind": "gen2", "address": "127.90.5.1", )" + login(kSectionWlcPasw, kSectionWlcEnable) + R"(},
    {"name": "wlc-n2s", "kind": "gen2", "address": "127.90.5.2", )" + login(kGeneralWlcPasw, kGeneralWlcEnable) + R"(},
    {"name": "sk-nt", "kind": "tillo_bcm", "address": "127.90.6.1", "model": "OVN-T6250E-B", "controller": "wlc-n2t", )" +
             tel_ap + R"(},
    {"name": "sk-ns", "kind": "vorsk", "address": "127.90.6.2", "model": "OVN-V2410E-A", "controller": "wlc-n2s", )" +
             gen_ap + "}]}");
  site.settings("wlc_type = 2\nwlc_user = admin\nap_user = admin\nsyslog_server = 127.0.0.1\n" +
                    setting(kGeneralWlcPasw) + setting(kGeneralWlcEnable) + setting(kGeneralApPasw) +
                    setting(kGeneralApEnable),
                "[WLC-n2t]\nipaddr = 127.90.5.1\nmode = telnet\nap_mode = ssh\n" + setting(kSectionWlcPasw) +
                    setting(kSectionWlcEnable) + setting(kSectionApPasw) + setting(kSectionApEnable) +
                    "[WLC-n2s]\nipaddr = 127.90.5.2\nmode = ssh\nap_mode = telnet\n");

  SyslogCollector syslog;
  auto r = site.run({"-d", "-v", "--cli-logging", "--report", "run_report.json"});
  const auto datagrams = syslog.finish();

  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  const fs::path day = site.day_folder();
  for (const char* f : {"Nexar-Quarn_wlc-n2t.log", "Nexar-Quarn_wlc-n2s.log", "tillo_bcm_sk-nt.log", "vorsk_sk-ns.log"})
    EXPECT_TRUE(fs::exists(day / f)) << f;
  EXPECT_TRUE(fs::exists(site.dir / "run_report.json"));
  EXPECT_FALSE(datagrams.empty());
  // Over SSH the login password goes to the transport, which lets in only the device's
  // own; every other password was typed into a dialogue.
  const std::string received = given_to_devices(site);
  for (const Marker& m : {kGeneralWlcEnable, kSectionWlcPasw, kSectionWlcEnable, kGeneralApPasw, kGeneralApEnable,
                          kSectionApEnable})
    EXPECT_NE(received.find(m.value), std::string::npos) << m.key << " was given to no device";

  std::size_t files = 0;
  const auto hits = leaks(site, r, datagrams, {}, files);
  EXPECT_GE(files, 5u);
  EXPECT_TRUE(hits.empty()) << hits.size() << " markers found:\n" << testing::PrintToString(hits);
}

// A run that hands its work to a worker: no password in anything the run or the
// worker prints or writes, nor in any message the broker carried (every message
// published, copied to a queue of the test through the broker's tracing).
TEST(Secrets, NoPasswordTravelsWithDistributedWork) {
  broker();
  broker().ctl({"trace_on"});
  const std::string tap = "secrets-trace";
  testsupport::declare_queue(broker().port(), kExportUser, tap);
  testsupport::bind_queue(broker().port(), kExportUser, tap, "amq.rabbitmq.trace", "publish.#");
  testsupport::FtpServer ftp(std::vector<testsupport::FtpUser>{{"sk-ftp", kFtpPasw.value}});
  Site site;
  const std::string tel_ap = login(kSectionApPasw, kSectionApEnable);
  const std::string gen_ap = login(kGeneralApPasw, kGeneralApEnable);
  site.start(std::string(R"({"devices": [
    {"name": "wlc-dt", "kind": "gen1", "address": "127.90.5.1", "password": ")") + kSectionWlcPasw.value +
             R"(", "crash_files": ["sk-dv_lrad.crash"]},
    {"name": "sk-dv", "kind": "vorsk", "address": "127.90.5.2", "model": "OVN-V2410E-A", "controller": "wlc-dt", )" +
             tel_ap + ", " + kVorskFiles + R"(},
    {"name": "sk-dl", "kind": "vorsk", "address": "127.90.5.3", "model": "OVN-V2410E-A", )" + gen_ap + ", " +
             kVorskFiles + "}]}");
  const std::string general =
      "wlc_type = 1\nap_mode = ssh\nwlc_user = admin\nap_user = admin\n" + setting(kGeneralWlcPasw) +
      setting(kGeneralWlcEnable) + setting(kGeneralApPasw) + setting(kGeneralApEnable) +
      "event_enable = yes\ncollect_ap_crash = yes\ncollect_supp_bundle = yes\nwlc_config_backup = yes\n"
      "ap_fs_check = yes\nap_cert_check = yes\ntransfer_mode = ftp\nftp_addr = 127.0.0.1\ntftp_addr = 127.0.0.1\n"
      "ftp_user = sk-ftp\n" + setting(kFtpPasw);
  const std::string sections = "[WLC-dt]\nipaddr = 127.90.5.1\nmode = ssh\n" + setting(kSectionWlcPasw) +
                               setting(kSectionWlcEnable) + setting(kSectionApPasw) + setting(kSectionApEnable) +
                               "[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_user = sk-export\n" +
                               setting(kExportPasw);
  site.settings(general, sections + "[AP-List]\nsk-dl = 127.90.5.3\n[Distribution]\ndist_enable = yes\n");
  testsupport::TempDir worker_dir;
  Worker worker(worker_dir.path(), "[General]\n" + general + sections + "[Distribution]\nsites = default\n",
                {"-d", "-v", "--cli-logging"});
  ASSERT_TRUE(worker.serving()) << worker.log();

  auto r = site.run({"-d", "-v", "--cli-logging", "--report", "run_report.json"});
  EXPECT_EQ(worker.stop(), 0) << worker.output();
  const auto messages = testsupport::take_messages(broker().port(), kExportUser, tap);
  broker().ctl({"trace_off"});

  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  // Jobs (the controller's, the listed AP's and the one the worker made for the AP its
  // controller listed) and their three results went through the broker.
  EXPECT_GE(messages.size(), 6u);
  const std::string received = given_to_devices(site);
  // (Over SSH the login passwords go in the authentication, which no transcript shows.)
  for (const Marker& m : {kGeneralApEnable, kSectionWlcPasw, kSectionApEnable, kFtpPasw})
    EXPECT_NE(received.find(m.value), std::string::npos) << m.key << " was given to no device";

  std::size_t files = 0;
  auto hits = leaks(site, r, {}, messages, files);
  find_markers("worker output", worker.output(), hits);
  for (const auto& e : fs::recursive_directory_iterator(worker_dir.path()))
    if (e.is_regular_file() && e.path().filename() != "config.ini")
      find_markers("worker " + e.path().filename().string(), read_file(e.path()), hits);
  EXPECT_TRUE(hits.empty()) << hits.size() << " markers found:\n" << testing::PrintToString(hits);
}
