// Runs that hand their device work to worker processes through a real RabbitMQ node:
// a coordinating run and three workers over two sites give the documents, reports,
// summary and status of a run that works on the same fleet itself; a site no worker
// serves ends at the deadline with its jobs counted failed; workers stop on SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "base/text.hpp"
#include "e2e/site.hpp"
#include "e2e/worker_process.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"
#include "support/file_servers.hpp"
#include "support/test_certificates.hpp"

using namespace e2e;
using testsupport::AmqpBroker;
using testsupport::BrokerUser;
using namespace std::chrono_literals;

namespace {

const BrokerUser kUser{"dist", "dist-pass"};

AmqpBroker& broker() {
  static AmqpBroker node({kUser});
  return node;
}

// A controller of the harbour site listing three APs, and two APs the settings file
// lists on the hill site; every stage that works without a file server on.
const char* kFleet = R"({"devices": [
  {"name": "dd-wlc", "kind": "gen1", "address": "127.94.0.1", "crash_files": ["dd-v_lrad_crash.txt"]},
  {"name": "dd-v", "kind": "vorsk", "address": "127.94.1.1", "model": "OVN-V2410E-A", "controller": "dd-wlc"},
  {"name": "dd-t", "kind": "tillo", "address": "127.94.1.2", "model": "OVN-T4100I-E", "controller": "dd-wlc"},
  {"name": "dd-b", "kind": "tillo_bcm", "address": "127.94.1.3", "model": "OVN-T6250E-B", "controller": "dd-wlc"},
  {"name": "dd-h1", "kind": "vorsk", "address": "127.94.2.1", "model": "OVN-V2410E-A",
   "ap": {"certificates": [{"type": "LSC", "subject": "dd-h1.lab", "end_date": "08:12:45 UTC Mar 03 2031"}]}},
  {"name": "dd-h2", "kind": "tillo_qca", "address": "127.94.2.2", "model": "OVN-T4150I-E"}
]})";

std::string broker_section() {
  return "[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_port = " + std::to_string(broker().port()) +
         "\ndx_srv_user = " + kUser.name + "\ndx_srv_pasw = " + kUser.password + "\n";
}

const std::string kGeneral = std::string("wlc_type = 1\nap_mode = ssh\nsite = hill\nap_fs_check = yes\n"
                                         "ap_cert_check = yes\ncollect_ap_crash = yes\ncollect_supp_bundle = yes\n"
                                         "wlc_config_backup = yes\ntftp_addr = 127.0.0.1\n") +
                             kCreds;
const std::string kDevices =
    "[WLC-dd]\nipaddr = 127.94.0.1\nmode = ssh\nsite = harbour\n"
    "[AP-List]\ndd-h1 = 127.94.2.1\ndd-h2 = 127.94.2.2\n";
// No clock in the lists: two polls of one device read alike.
// A worker's settings: the credentials, the broker and the sites it serves.
std::string worker_config(const std::string& sites) {
  return "[General]\n" + kGeneral + "concurrent_conn = 4\n[WLC-dd]\n" + broker_section() +
         "[Distribution]\nsites = " + sites + "\n";
}

const std::map<std::string, std::string> kLists{{"cmdlist_wlc", "show sysinfo\n"},
                                                {"cmdlist_vorsk", "show version\n"},
                                                {"cmdlist_tillo", "show version\n"},
                                                {"cmdlist_tillo_qca", "show version\n"},
                                                {"cmdlist_tillo_bcm", "show version\n"}};

// The day folder's files, the run's time masked in the documents and CSV rows sorted.
std::map<std::string, std::string> outputs(const fs::path& day) {
  std::map<std::string, std::string> out;
  const std::regex stamp(R"(timestamp='[^']*')");
  for (const auto& e : fs::directory_iterator(day)) {
    std::string name = e.path().filename().string();
    std::string text = read_file(e.path());
    if (name.ends_with(".csv") || name.ends_with(".json")) {
      // Time-stamped names; rows as a set.
      name = name.substr(name.find('_'));
      std::vector<std::string> rows;
      for (const std::string& line : base::split_lines(text)) rows.push_back(line);
      std::sort(rows.begin(), rows.end());
      text.clear();
      for (const auto& r : rows) text += r + "\n";
    } else {
      text = std::regex_replace(text, stamp, "timestamp='<run time>'");
    }
    out[name] = text;
  }
  return out;
}

TEST(Distributed, ThreeWorkersOverTwoSitesGiveWhatARunOfItsOwnGives) {
  Site own;
  own.start(kFleet);
  own.settings(kGeneral, kDevices, kLists);
  const auto standalone = own.run();
  ASSERT_EQ(standalone.exit_status, 0) << standalone.out << standalone.err;

  const fs::path root = own.dir / "dist";
  Worker w1(root / "w1", worker_config("harbour")), w2(root / "w2", worker_config("harbour")),
      w3(root / "w3", worker_config("hill, elsewhere"));
  ASSERT_TRUE(w1.serving()) << w1.output() << w1.log();
  ASSERT_TRUE(w2.serving()) << w2.output() << w2.log();
  ASSERT_TRUE(w3.serving()) << w3.output() << w3.log();

  Site coordinated;
  coordinated.settings(kGeneral, kDevices + broker_section() + "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                       kLists);
  const auto r = coordinated.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary(standalone.out)) << r.out;
  const auto got = outputs(coordinated.day_folder());
  const auto want = outputs(own.day_folder());
  // A document per device, the three reports and the digests.
  EXPECT_EQ(want.size(), 6u + 4u);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, text] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_EQ(it->second, text) << name;
  }
  EXPECT_EQ(read_file(coordinated.dir / "ap_md5_db.json").size() > 0, true);

  // The hill site's worker did its two APs; the harbour workers the controller and its APs.
  EXPECT_NE(w3.log().find("/ap/-/dd-h1@127.94.2.1 ("), std::string::npos) << w3.log();
  EXPECT_NE(w3.log().find("/ap/-/dd-h2@127.94.2.2 ("), std::string::npos) << w3.log();
  const std::string harbour = w1.log() + w2.log();
  EXPECT_NE(harbour.find("/controller/dd (3 AP jobs listed)"), std::string::npos) << harbour;
  for (const char* ap : {"/ap/dd/dd-v@127.94.1.1 (", "/ap/dd/dd-t@127.94.1.2 (", "/ap/dd/dd-b@127.94.1.3 ("})
    EXPECT_NE(harbour.find(ap), std::string::npos) << ap;
  EXPECT_EQ(w1.stop(), 0) << w1.output();
  EXPECT_EQ(w2.stop(), 0) << w2.output();
  EXPECT_EQ(w3.stop(), 0) << w3.output();
  EXPECT_EQ(r.out.find(kUser.password), std::string::npos);
}

TEST(Distributed, ASiteNoWorkerServesEndsAtTheDeadline) {
  Site site;
  site.start(R"({"devices": [{"name": "dn-v", "kind": "vorsk", "address": "127.94.3.1", "model": "OVN-V2410E-A"}]})");
  site.settings(std::string("ap_mode = ssh\nsite = nowhere\n") + kCreds,
                "[AP-List]\ndn-v = 127.94.3.1\n" + broker_section() +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 3\n");
  const auto r = site.run();
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  std::string log;
  for (const auto& e : fs::directory_iterator(site.dir / "logs")) log += read_file(e.path());
  EXPECT_NE(log.find("WARNING: Distribution: no worker serves the site nowhere"), std::string::npos) << log;
  EXPECT_EQ(summary(r.out),
            summary_text(1, 1, 1, {base::pad_right("No result from any worker (site nowhere)", 40) + ": 1"}))
      << r.out;
  EXPECT_EQ(site.lab->device("dn-v").sessions.load(), 0);

  // Its job goes from the broker a few seconds after the deadline: a worker that comes
  // later has nothing of that run to do.
  std::this_thread::sleep_for(std::chrono::seconds(3) + std::chrono::seconds(10) + 2s);
  Worker late(site.dir / "late", worker_config("nowhere"));
  ASSERT_TRUE(late.serving()) << late.log();
  EXPECT_TRUE(wait_for([] { return testsupport::queued_messages(broker().port(), kUser, "kelvarro.jobs.nowhere") == 0; },
                       60s));
  EXPECT_EQ(late.stop(), 0) << late.output();
  EXPECT_EQ(late.log().find("Worker: took "), std::string::npos) << late.log();
  EXPECT_EQ(site.lab->device("dn-v").sessions.load(), 0);
}

// The same for a second-generation controller, its APs on its own site.
TEST(Distributed, ASecondGenerationControllersWorkGivesWhatARunOfItsOwnGives) {
  Site own;
  own.start(R"({"devices": [
    {"name": "dg-nx", "kind": "gen2", "address": "127.94.8.1"},
    {"name": "dg-v", "kind": "vorsk", "address": "127.94.8.2", "model": "OVN-V2410E-A", "controller": "dg-nx"},
    {"name": "dg-q", "kind": "tillo_qca", "address": "127.94.8.3", "model": "OVN-T4150I-E", "controller": "dg-nx"}]})");
  const std::string stages = "wlc_type = 2\nap_mode = ssh\nap_fs_check = yes\nap_cert_check = yes\n";
  const std::string general = stages + kCreds;
  const std::string devices = "[WLC-ng]\nipaddr = 127.94.8.1\nmode = ssh\nsite = summit\n";
  std::map<std::string, std::string> lists = kLists;
  lists["cmdlist_nexar"] = "show version\n";
  own.settings(general, devices, lists);
  const auto standalone = own.run();
  ASSERT_EQ(standalone.exit_status, 0) << standalone.out << standalone.err;

  Worker w(own.dir / "dist" / "w", "[General]\n" + general + "concurrent_conn = 2\n[WLC-ng]\n" + broker_section() +
                                       "[Distribution]\nsites = summit\n");
  ASSERT_TRUE(w.serving()) << w.log();
  // The run that hands its work out holds no device credential, and asks for none.
  Site coordinated;
  coordinated.settings(stages, devices + broker_section() + "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                       lists);
  const auto r = coordinated.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary(standalone.out)) << r.out;
  const auto got = outputs(coordinated.day_folder());
  const auto want = outputs(own.day_folder());
  EXPECT_EQ(want.size(), 3u + 4u);  // three documents, the three reports and the digests
  EXPECT_EQ(got, want);
  EXPECT_NE(w.log().find("/controller/ng (2 AP jobs listed)"), std::string::npos) << w.log();
  EXPECT_EQ(w.stop(), 0) << w.output();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// A worker killed while it works: its jobs go to another worker, the run keeps one
// result of each, and no document is written twice.
TEST(Distributed, AKilledWorkersJobsAreDoneByAnother) {
  Site site;
  // Slow replies, so that the first worker is still at work when it is killed.
  site.start(R"({"devices": [
    {"name": "dk-1", "kind": "vorsk", "address": "127.94.4.1", "model": "OVN-V2410E-A",
     "faults": {"slow_output": {"chunk_bytes": 8, "delay_ms": 30}}},
    {"name": "dk-2", "kind": "tillo", "address": "127.94.4.2", "model": "OVN-T4100I-E",
     "faults": {"slow_output": {"chunk_bytes": 8, "delay_ms": 30}}},
    {"name": "dk-3", "kind": "vorsk", "address": "127.94.4.3", "model": "OVN-V2410E-A",
     "faults": {"slow_output": {"chunk_bytes": 8, "delay_ms": 30}}}]})");
  site.settings(std::string("ap_mode = ssh\nsite = kill\n") + kCreds,
                "[AP-List]\ndk-1 = 127.94.4.1\ndk-2 = 127.94.4.2\ndk-3 = 127.94.4.3\n" + broker_section() +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                kLists);
  auto first = std::make_unique<Worker>(site.dir / "w-first", worker_config("kill"));
  ASSERT_TRUE(first->serving()) << first->log();
  testsupport::ProcessResult r;
  std::thread run([&] { r = site.run({"--report", "report.json"}); });
  ASSERT_TRUE(wait_for([&] { return count_of(first->log(), "Worker: took ") == 3; })) << first->log();
  first.reset();  // SIGKILL
  Worker second(site.dir / "w-second", worker_config("kill"));
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(3, 3, 0, {})) << r.out;
  EXPECT_NE(second.log().find("(handed out before)"), std::string::npos) << second.log();
  for (const char* file : {"vorsk_dk-1.log", "tillo_dk-2.log", "vorsk_dk-3.log"})
    EXPECT_EQ(count_of(read_file(site.day_folder() / file), "<run timestamp="), 1u) << file;
  // The run report times each AP's work where it was done, not the arrival of its result:
  // replies this slow take a second at the least.
  const auto report = nlohmann::json::parse(read_file(site.dir / "report.json"));
  ASSERT_EQ(report.at("aps").size(), 3u) << report.dump(1);
  for (const auto& ap : report.at("aps")) EXPECT_GE(ap.at("seconds").get<double>(), 1.0) << ap.dump();
  EXPECT_EQ(second.stop(), 0) << second.output();
}

// The broker stopped for 20 s in the middle of a run and started again: the run and
// its worker connect again and the run ends with every result, each document once.
TEST(Distributed, ARunOutlastsABrokerRestart) {
  Site site;
  site.start(R"({"devices": [
    {"name": "dr-1", "kind": "vorsk", "address": "127.94.6.1", "model": "OVN-V2410E-A",
     "faults": {"slow_output": {"chunk_bytes": 8, "delay_ms": 30}}},
    {"name": "dr-2", "kind": "vorsk", "address": "127.94.6.2", "model": "OVN-V2410E-A",
     "faults": {"slow_output": {"chunk_bytes": 8, "delay_ms": 30}}}]})");
  site.settings(std::string("ap_mode = ssh\nsite = restart\n") + kCreds,
                "[AP-List]\ndr-1 = 127.94.6.1\ndr-2 = 127.94.6.2\n" + broker_section() +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 600\n",
                kLists);
  Worker w(site.dir / "w", worker_config("restart"));
  ASSERT_TRUE(w.serving()) << w.log();
  testsupport::ProcessResult r;
  std::thread run([&] { r = site.run(); });
  ASSERT_TRUE(wait_for([&] { return count_of(w.log(), "Worker: took ") == 2; })) << w.log();
  broker().stop();
  std::this_thread::sleep_for(20s);
  broker().start();
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  for (const char* file : {"vorsk_dr-1.log", "vorsk_dr-2.log"})
    EXPECT_EQ(count_of(read_file(site.day_folder() / file), "<run timestamp="), 1u) << file;
  EXPECT_NE(w.log().find("Worker: broker connection open again"), std::string::npos) << w.log();
  EXPECT_EQ(w.stop(), 0) << w.output();
}

// A worker told to stop while the broker is gone for good gives up after
// dx_retry_limit and ends, rather than waiting on its job threads.
TEST(Distributed, AWorkerStoppedWithoutABrokerEnds) {
  testsupport::TempDir dir;
  Worker w(dir.path(), "[General]\n" + kGeneral + "[WLC-dd]\n" + broker_section() +
                          "dx_retry_limit = 2\n[Distribution]\nsites = gone\n");
  ASSERT_TRUE(w.serving()) << w.log();
  broker().stop();
  EXPECT_TRUE(wait_for([&] { return w.log().find("broker connection lost") != std::string::npos; })) << w.log();
  EXPECT_EQ(w.stop(), 1) << w.log();
  EXPECT_NE(w.log().find("Worker: gave up on the broker"), std::string::npos) << w.log();
  broker().start();
}

// A job whose worker dies every time it takes it is given up after three deliveries.
TEST(Distributed, AJobThatKillsItsWorkersIsGivenUpAfterThreeDeliveries) {
  Site site;
  site.start(R"({"devices": [{"name": "dp-v", "kind": "vorsk", "address": "127.94.5.1", "model": "OVN-V2410E-A",
    "faults": {"silent": "after_login"}}]})");
  site.settings(std::string("ap_mode = ssh\nsite = poison\n") + kCreds,
                "[AP-List]\ndp-v = 127.94.5.1\n" + broker_section() +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n");
  testsupport::ProcessResult r;
  std::unique_ptr<std::thread> run;
  for (int delivery = 1; delivery <= 3; ++delivery) {
    SCOPED_TRACE("delivery " + std::to_string(delivery));
    Worker w(site.dir / ("w" + std::to_string(delivery)), worker_config("poison"));
    ASSERT_TRUE(w.serving()) << w.log();
    if (!run) run = std::make_unique<std::thread>([&] { r = site.run(); });
    ASSERT_TRUE(wait_for([&] { return w.log().find("Worker: took ") != std::string::npos; })) << w.log();
  }  // each worker killed while it waits on the silent AP
  run->join();
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(summary(r.out),
            summary_text(1, 1, 1, {base::pad_right("Job failed on 3 deliveries: dp-v (127.94.5.1)", 40) + ": 1"}))
      << r.out;
}

// A node with a TLS listener (its plain port apart from the other node's), and the
// [DataExport] settings of a broker connection to it over TLS, checked against `ca`.
testsupport::TestCertificates& certificates() {
  static testsupport::TestCertificates certs;
  return certs;
}
AmqpBroker& tls_broker() {
  static AmqpBroker node({kUser}, 5673,
                         testsupport::BrokerTls{.port = 5671,
                                                .addresses = {"127.0.0.1"},
                                                .ca_file = certificates().ca(),
                                                .cert_file = certificates().server_cert(),
                                                .key_file = certificates().server_key()});
  return node;
}
std::string tls_broker_section(const fs::path& ca) {
  return "[DataExport]\ndx_srv_addr = localhost\ndx_srv_port = " + std::to_string(tls_broker().tls_port()) +
         "\ndx_srv_user = " + kUser.name + "\ndx_srv_pasw = " + kUser.password + "\ndx_tls = on\ndx_tls_ca = " +
         ca.string() + "\n";
}

// Jobs and results over TLS; a run whose CA is not the broker's stops at the start,
// with one error and no device contacted, and so does a run whose broker is not there.
TEST(Distributed, OverTlsAndWhenTheBrokerCannotBeReached) {
  Site site;
  site.start(R"({"devices": [{"name": "ds-v", "kind": "vorsk", "address": "127.94.7.1", "model": "OVN-V2410E-A"}]})");
  const std::string general = std::string("ap_mode = ssh\nsite = secure\n") + kCreds;
  const std::string aps = "[AP-List]\nds-v = 127.94.7.1\n";
  const std::string dist = "[Distribution]\ndist_enable = yes\ndist_deadline = 120\n";
  Worker w(site.dir / "w", "[General]\n" + general + tls_broker_section(certificates().ca()) +
                               "[Distribution]\nsites = secure\n");
  ASSERT_TRUE(w.serving()) << w.log();
  site.settings(general, aps + tls_broker_section(certificates().ca()) + dist, kLists);
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
  EXPECT_TRUE(fs::exists(site.day_folder() / "vorsk_ds-v.log"));
  EXPECT_EQ(w.stop(), 0) << w.output();
  const long sessions = site.lab->device("ds-v").sessions.load();

  const struct {
    const char* what;
    std::string broker;
    std::string error;
  } refused[] = {
      {"a CA that did not sign the broker's certificate", tls_broker_section(certificates().other_ca()),
       "TLS handshake with localhost:5671 failed"},
      {"no broker", "[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_port = 5999\ndx_srv_pasw = x\n", "5999"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    site.settings(general, aps + c.broker + dist, kLists);
    r = site.run();
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_EQ(count_of(r.err, "ERROR: "), 1u) << r.err;
    EXPECT_NE(r.err.find("ERROR: Distribution through the RabbitMQ server"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_EQ(site.lab->device("ds-v").sessions.load(), sessions) << "no device contacted";
}

// Lines marked for a device's first poll of the day: a worker cannot tell from files of
// its own whether a poll is the first, so the run that writes the documents does; the
// day's second run writes what a second run of its own writes.
TEST(Distributed, ASecondRunOfTheDayLeavesOutTheFirstPollsLinesAsARunOfItsOwnDoes) {
  const char* fleet = R"({"devices": [
    {"name": "df-wlc", "kind": "gen1", "address": "127.94.9.1"},
    {"name": "df-v", "kind": "vorsk", "address": "127.94.9.2", "model": "OVN-V2410E-A", "controller": "df-wlc"},
    {"name": "df-h", "kind": "vorsk", "address": "127.94.9.3", "model": "OVN-V2410E-A"}]})";
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\nsite = daily\n") + kCreds;
  const std::string devices = "[WLC-df]\nipaddr = 127.94.9.1\nmode = ssh\n[AP-List]\ndf-h = 127.94.9.3\n";
  const std::map<std::string, std::string> lists{{"cmdlist_wlc", "*show inventory\nshow sysinfo\n"},
                                                 {"cmdlist_vorsk", "show version\n*show inventory\n"}};
  Site own;
  own.start(fleet);
  own.settings(general, devices, lists);
  Site coordinated;
  coordinated.settings(general, devices + broker_section() + "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                       lists);
  Worker w(own.dir / "dist" / "w", "[General]\n" + general + "[WLC-df]\n" + broker_section() +
                                       "[Distribution]\nsites = daily, default\n");
  ASSERT_TRUE(w.serving()) << w.log();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto standalone = own.run();
    ASSERT_EQ(standalone.exit_status, 0) << standalone.out << standalone.err;
    const auto r = coordinated.run();
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }
  const auto want = outputs(own.day_folder());
  ASSERT_EQ(count_of(want.at("vorsk_df-v.log"), "<cmd string='show inventory'>"), 1u) << want.at("vorsk_df-v.log");
  EXPECT_EQ(outputs(coordinated.day_folder()), want);
  EXPECT_EQ(w.stop(), 0) << w.output();
}

}  // namespace
