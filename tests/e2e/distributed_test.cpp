// Runs that hand their device work to worker processes through a real RabbitMQ node:
// a coordinating run and three workers over two sites, with a fleet of about 150 APs
// per controller generation and every stage on, give the documents, reports, MD5
// database, uploads, summary and status of a run that works on the same fleet itself;
// a site no worker serves ends at the deadline with its jobs counted failed; workers
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

std::string broker_section() {
  return "[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_port = " + std::to_string(broker().port()) +
         "\ndx_srv_user = " + kUser.name + "\ndx_srv_pasw = " + kUser.password + "\n";
}

// The settings of the tests that need no fleet of their own: a first-generation
// controller section and the stages that work without a file server.
const std::string kGeneral = std::string("wlc_type = 1\nap_mode = ssh\nsite = hill\nap_fs_check = yes\n"
                                         "ap_cert_check = yes\ncollect_ap_crash = yes\ncollect_supp_bundle = yes\n"
                                         "wlc_config_backup = yes\ntftp_addr = 127.0.0.1\n") +
                             kCreds;
// A worker's settings: the credentials, the broker and the sites it serves.
std::string worker_config(const std::string& sites, const std::string& general = kGeneral,
                          const std::string& sections = "[WLC-dd]\n", long threads = 4) {
  return "[General]\n" + general + "concurrent_conn = " + std::to_string(threads) + "\n" + sections +
         broker_section() + "[Distribution]\nsites = " + sites + "\n";
}

// No clock in the lists: two polls of one device read alike.
const std::map<std::string, std::string> kLists{{"cmdlist_wlc", "show sysinfo\n"},
                                                {"cmdlist_nexar", "show version\n"},
                                                {"cmdlist_vorsk", "show version\n"},
                                                {"cmdlist_tillo", "show version\n"},
                                                {"cmdlist_tillo_qca", "show version\n"},
                                                {"cmdlist_tillo_bcm", "show version\n"}};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// What the event and DFS stages collect: an event file on a Vorsk AP's flash (all
// three kinds of flash file with `every_flash_kind`), core files on a Tillo AP, an
// SBC trace and a file the mapping does not list in RAM. Keeps what the AP's "ap"
// object held. (Each flash file costs its AP the stage's pauses, some seconds.)
void add_stage_files(nlohmann::json& device, bool every_flash_kind = false) {
  const std::string name = device["name"];
  nlohmann::json& ap = device["ap"];
  if (ap.is_null()) ap = nlohmann::json::object();
  if (device["kind"] == "vorsk") {
    ap["flash_files"] = nlohmann::json::parse(R"([{"name": "ap_config.txt"}, {"name": "event.r0", "size": 300}])");
    if (every_flash_kind)
      for (const char* f : {"rcore.radio1", "sensord_crash.1"}) ap["flash_files"].push_back({{"name", f}, {"size", 200}});
    ap["ram_files"] = nlohmann::json::parse(R"([{"name": "apcfg.dat"}, {"name": "boot.env"}, {"name": "radio0.cal"},
      {"name": "radio1.cal"}, {"name": "dfs_nol.dat"}, {"name": "deLog.1"}, {"name": "sbc_trace.0", "size": 800},
      {"name": "scratch.tmp"}])");
  } else {
    ap["core_files"] = nlohmann::json::array();
    for (const char* core : {".core-radio0.tgz", ".core-wtpd.tgz"})
      ap["core_files"].push_back({{"name", name + core}, {"size", 600}});
    ap["ram_files"] = nlohmann::json::parse(R"([{"name": "tlcfg.db"}, {"name": "radio0.cal"}, {"name": "radio1.cal"},
      {"name": "wtpd.state"}, {"name": "sbc_radar.0", "size": 900}, {"name": "scratch.tmp"}])");
  }
}

// A fleet at scale for one controller generation: two controllers with 72 APs each,
// the AP kinds and the lab's models in turn and a few Vorsk APs with unhealthy flash
// (the generator's), every sixth of the others with files for the event and DFS
// stages, and a crash file for each first-generation controller. Four APs the
// settings file lists, one of each kind, with stage files too (reached over Telnet,
// the others over SSH). The generator's addresses 127.1-3.x.y move to
// 127.<generation>1-3.x.y, so that the fleets of the two generations may be served at
// once.
std::string fleet_at_scale(int generation, const std::string& listed_prefix) {
  devsim::FleetPlan plan;
  plan.gen1_controllers = generation == 1 ? 2 : 0;
  plan.gen2_controllers = generation == 2 ? 2 : 0;
  plan.aps_per_controller = 72;
  plan.enable_password = "lab-pass";
  plan.flash_health_faults = true;
  nlohmann::json doc = devsim::generate_fleet_document(plan);
  nlohmann::json& devices = doc["devices"];
  long n = 0;
  bool every_flash_kind = true;  // the first Vorsk AP with files
  for (nlohmann::json& d : devices) {
    if (d["kind"] == "gen1") d["crash_files"] = {d["name"].get<std::string>() + "-ap-1_lrad_crash.txt"};
    if (d["kind"] == "gen1" || d["kind"] == "gen2" || d.contains("ap") || n++ % 6 != 0) continue;
    add_stage_files(d, every_flash_kind && d["kind"] == "vorsk");
    every_flash_kind = every_flash_kind && d["kind"] != "vorsk";
  }
  const char* listed[][2] = {{"v", "vorsk"}, {"t", "tillo"}, {"q", "tillo_qca"}, {"b", "tillo_bcm"}};
  const char* models[] = {"OVN-V3820E-A", "OVN-T4100I-E", "OVN-T4150I-E", "OVN-T6250E-B"};
  for (int i = 0; i < 4; ++i) {
    nlohmann::json d = {{"name", listed_prefix + listed[i][0]},
                        {"kind", listed[i][1]},
                        {"address", "127.3.0." + std::to_string(i + 1)},
                        {"model", models[i]}};
    add_stage_files(d);
    devices.push_back(d);
  }
  devices[devices.size() - 4]["ap"]["certificates"] =
      nlohmann::json::parse(R"([{"type": "LSC", "subject": "listed.lab", "end_date": "08:12:45 UTC Mar 03 2031"}])");
  for (nlohmann::json& d : devices) {
    std::string address = d["address"];
    d["address"] = "127." + std::to_string(generation) + address.substr(4);
  }
  return doc.dump();
}

// A run's time text where it begins a name, as the uploads and copies carry it.
const std::regex kRunTimeText(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}Z?)");

// The JSON with every list of texts sorted: the reports list files in the order
// their APs' results came.
nlohmann::json canonical(nlohmann::json j) {
  if (j.is_object())
    for (auto& [k, v] : j.items()) v = canonical(v);
  if (j.is_array()) {
    for (auto& v : j) v = canonical(v);
    if (std::all_of(j.begin(), j.end(), [](const nlohmann::json& v) { return v.is_string(); }))
      std::sort(j.begin(), j.end());
  }
  return j;
}

// The day folder's files: the run's time masked in the documents; CSV rows as a set;
// JSON reports as their content, member order aside (it follows the order results
// arrived in).
std::map<std::string, std::string> outputs(const fs::path& day) {
  std::map<std::string, std::string> out;
  const std::regex stamp(R"(timestamp='[^']*')");
  for (const auto& e : fs::directory_iterator(day)) {
    std::string name = e.path().filename().string();
    std::string text = read_file(e.path());
    if (name.ends_with(".csv")) {
      // Time-stamped names; rows as a set.
      name = name.substr(name.find('_'));
      std::vector<std::string> rows;
      for (const std::string& line : base::split_lines(text)) rows.push_back(line);
      std::sort(rows.begin(), rows.end());
      text.clear();
      for (const auto& r : rows) text += r + "\n";
    } else if (name.ends_with(".json")) {
      name = name.substr(name.find('_'));
      text = canonical(nlohmann::json::parse(text)).dump(1);
    } else {
      text = std::regex_replace(text, stamp, "timestamp='<run time>'");
    }
    out[name] = text;
  }
  return out;
}

// What arrived on a file server: each file's name with the run's time masked, and its
// bytes with the AP's clock masked (a clock of the same length, so the archives keep
// their layout).
std::map<std::string, std::string> uploads(const fs::path& folder) {
  const std::regex clock(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[std::regex_replace(e.path().filename().string(), kRunTimeText, "<run time>")] =
        std::regex_replace(read_file(e.path()), clock, "Thu Jan 01 00:00:00 1970");
  return out;
}

// The MD5 database as saved: its content, member order aside, the run's time masked.
std::string md5_database(const fs::path& dir) {
  nlohmann::json db = nlohmann::json::parse(read_file(dir / "ap_md5_db.json"));
  db["last_update"] = db["last_update"].is_string() ? "<run time>" : "(none)";
  return db.dump(1);
}

void expect_same_files(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& want) {
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, text] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    EXPECT_EQ(it->second, text) << name;
  }
}

// One controller generation's part of the same-results test: its fleet, sites,
// settings, and the two runs with their labs and file servers.
struct GenerationRuns {
  explicit GenerationRuns(int g)
      : generation(g),
        net("127." + std::to_string(g)),
        harbour("harbour-" + std::to_string(g)),
        hill("hill-" + std::to_string(g)),
        listed("l" + std::to_string(g) + "-"),
        fleet(fleet_at_scale(g, listed)),
        stages("wlc_type = " + std::to_string(g) + "\nap_mode = telnet\nsite = " + hill +
               "\nevent_enable = yes\ndfstrace_enable = yes\nap_fs_check = yes\nap_fs_recover = yes\n"
               "ap_cert_check = yes\ncollect_ap_crash = yes\ncollect_supp_bundle = yes\nwlc_config_backup = yes\n"
               "tftp_addr = " + tftp_address() + "\nap_timeout = 30\n"),
        general(stages + kCreds),
        devices("[WLC-harbour]\nipaddr = " + net + "1.0.1\nmode = ssh\nap_mode = ssh\nsite = " + harbour +
                "\n[WLC-hill]\nipaddr = " + net + "1.0.2\nmode = ssh\nap_mode = ssh\nsite = " + hill +
                "\n[AP-List]\n" + listed + "v = " + net + "3.0.1\n" + listed + "t = " + net + "3.0.2\n" + listed +
                "q = " + net + "3.0.3\n" + listed + "b = " + net + "3.0.4\n") {}

  // Each generation's APs send their files to a server of its own.
  std::string tftp_address() const { return "127.0.0." + std::to_string(generation); }

  // The run of a site with the given settings, its lab serving the fleet and a TFTP
  // server taking its uploads; the lab and the server are gone when it returns.
  void run(Site& site, const std::string& general_keys, const std::string& rest, long threads,
           testsupport::ProcessResult& result, std::map<std::string, std::string>& arrived) {
    testsupport::TftpServer tftp(tftp_address());
    site.start(fleet);
    site.settings(general_keys + "concurrent_conn = " + std::to_string(threads) + "\n", devices + rest, kLists);
    write_file(site.dir / "ap_md5_db.json", kMd5Database);
    result = site.run();
    arrived = uploads(tftp.folder());
    site.lab.reset();
  }

  int generation;
  std::string net, harbour, hill, listed, fleet, stages, general, devices;
  Site own, coordinated;
  testsupport::ProcessResult standalone, distributed;
  std::map<std::string, std::string> own_uploads, coordinated_uploads;

  // The database both runs start from: a digest of one file the fleet's APs of the
  // family hold, which none of them matches, and one unknown.
  static constexpr const char* kMd5Database =
      R"({"md5_data": {"V2400_flash:/vk24-img-mx.16.4.8.22/pwr_table.img": "0123456789abcdef0123456789abcdef",)"
      R"( "V2400_flash:/vk24-img-mx.16.4.8.22/image.info": null}, "last_update": null})";
};

// A fleet of about 150 APs for each controller generation, every stage on: each
// harbour controller's work goes to two workers, each hill controller's and the
// listed APs' to a third. Each run has a lab of its own with the fleet (the stages
// remove what they collect) and a TFTP server of its own; the two generations run
// side by side.
TEST(Distributed, ThreeWorkersOverTwoSitesGiveWhatARunOfItsOwnGives) {
  std::vector<std::unique_ptr<GenerationRuns>> gens;
  for (int g : {1, 2}) gens.push_back(std::make_unique<GenerationRuns>(g));
  auto side_by_side = [&](auto run) {
    std::vector<std::thread> threads;
    for (auto& g : gens)
      threads.emplace_back([&, gp = g.get()] {
        try {
          run(*gp);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "generation " << gp->generation << ": " << e.what();
        }
      });
    for (auto& t : threads) t.join();
  };
  side_by_side([](GenerationRuns& g) { g.run(g.own, g.general, "", 160, g.standalone, g.own_uploads); });

  const std::string worker_sections = "[WLC-harbour]\n[WLC-hill]\n";
  std::vector<std::unique_ptr<Worker>> workers;  // per generation: two of the harbour, one of the hill
  for (auto& g : gens) {
    const fs::path root = g->own.dir / "dist";
    workers.push_back(std::make_unique<Worker>(root / "w1", worker_config(g->harbour, g->general, worker_sections, 80)));
    workers.push_back(std::make_unique<Worker>(root / "w2", worker_config(g->harbour, g->general, worker_sections, 80)));
    workers.push_back(
        std::make_unique<Worker>(root / "w3", worker_config(g->hill + ", elsewhere", g->general, worker_sections, 80)));
  }
  for (auto& w : workers) ASSERT_TRUE(w->serving()) << w->output() << w->log();
  side_by_side([](GenerationRuns& g) {
    // The run that hands its work out holds no device credential, and asks for none.
    g.run(g.coordinated, g.stages, broker_section() + "[Distribution]\ndist_enable = yes\ndist_deadline = 240\n", 4,
          g.distributed, g.coordinated_uploads);
  });

  for (std::size_t i = 0; i < gens.size(); ++i) {
    GenerationRuns& g = *gens[i];
    SCOPED_TRACE("controllers of generation " + std::to_string(g.generation));
    const Worker &w1 = *workers[3 * i], &w2 = *workers[3 * i + 1], &w3 = *workers[3 * i + 2];
    // Flash faults and the database's digest count in the summary.
    EXPECT_EQ(g.standalone.exit_status, 3) << g.standalone.out << g.standalone.err;
    EXPECT_NE(g.standalone.out.find("AP MD5 checksum mismatch"), std::string::npos) << g.standalone.out;
    EXPECT_EQ(g.distributed.exit_status, g.standalone.exit_status) << g.distributed.out << g.distributed.err;
    EXPECT_EQ(summary(g.distributed.out), summary(g.standalone.out)) << g.distributed.out;
    const auto want = outputs(g.own.day_folder());
    // A document per device, the three reports and the digests.
    EXPECT_EQ(want.size(), 2u + 148u + 4u) << g.standalone.out;
    expect_same_files(outputs(g.coordinated.day_folder()), want);
    EXPECT_EQ(md5_database(g.coordinated.dir.path()), md5_database(g.own.dir.path()));
    EXPECT_FALSE(g.own_uploads.empty());
    expect_same_files(g.coordinated_uploads, g.own_uploads);

    // The hill site's worker did its controller's and the listed APs; the harbour
    // workers the harbour controller and its APs; each AP job was done once.
    const std::string hill = w3.log(), harbour = w1.log() + w2.log();
    EXPECT_NE(hill.find("/controller/hill (72 AP jobs listed)"), std::string::npos);
    EXPECT_NE(harbour.find("/controller/harbour (72 AP jobs listed)"), std::string::npos);
    for (const char* kind : {"v@", "t@", "q@", "b@"})
      EXPECT_NE(hill.find("/ap/-/" + g.listed + kind), std::string::npos) << kind;
    EXPECT_EQ(count_of(hill, " (0 AP jobs listed)"), 72u + 4u);
    EXPECT_EQ(count_of(harbour, " (0 AP jobs listed)"), 72u);
    EXPECT_EQ(g.distributed.out.find(kUser.password), std::string::npos);
  }
  for (auto& w : workers) EXPECT_EQ(w->stop(), 0) << w->output();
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
// dx_retry_limit and ends, rather than waiting on its job threads. (The limit leaves
// a loaded broker room to answer the worker's first connection.)
TEST(Distributed, AWorkerStoppedWithoutABrokerEnds) {
  testsupport::TempDir dir;
  Worker w(dir.path(), "[General]\n" + kGeneral + "[WLC-dd]\n" + broker_section() +
                          "dx_retry_limit = 15\n[Distribution]\nsites = gone\n");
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

// A controller's listed APs become jobs as soon as they are listed: another thread
// works on an AP while the controller's own work (here a pause in its list) goes on.
TEST(Distributed, AControllersListedApsAreWorkedOnWhileItsOwnWorkGoesOn) {
  Site site;
  site.start(R"({"devices": [
    {"name": "de-wlc", "kind": "gen1", "address": "127.94.10.1"},
    {"name": "de-v", "kind": "vorsk", "address": "127.94.10.2", "model": "OVN-V2410E-A", "controller": "de-wlc"}]})");
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\nsite = early\n") + kCreds;
  site.settings(general,
                "[WLC-de]\nipaddr = 127.94.10.1\nmode = ssh\n" + broker_section() +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                {{"cmdlist_wlc", "show sysinfo\n%pause% 20\n"}, {"cmdlist_vorsk", "show version\n"}});
  Worker w(site.dir / "w", worker_config("early", general, "[WLC-de]\n", 2));
  ASSERT_TRUE(w.serving()) << w.log();
  testsupport::ProcessResult r;
  std::thread run([&] { r = site.run(); });
  EXPECT_TRUE(wait_for([&] { return w.log().find("@127.94.10.2 (0 AP jobs listed)") != std::string::npos; }))
      << w.log();
  EXPECT_EQ(w.log().find("/controller/de (1 AP jobs listed)"), std::string::npos)
      << "the controller's pause is over: " << w.log();
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
  EXPECT_NE(w.log().find("/controller/de (1 AP jobs listed)"), std::string::npos) << w.log();
  EXPECT_EQ(w.stop(), 0) << w.output();
}

// The run's known-hosts file is the one store of host keys, whichever worker does a
// device's work: keys the workers record on first contact end up in it (and in no file
// of a worker's), and a key changed since is refused as a run of its own refuses it,
// for the APs the settings file lists and for those a controller lists.
TEST(Distributed, OneStoreOfHostKeysWhicheverWorkerTakesADevice) {
  Site site;
  site.start(R"({"devices": [
    {"name": "hk-wlc", "kind": "gen1", "address": "127.94.11.10"},
    {"name": "hk-l", "kind": "vorsk", "address": "127.94.11.11", "model": "OVN-V2410E-A", "controller": "hk-wlc"},
    {"name": "hk-1", "kind": "vorsk", "address": "127.94.11.1", "model": "OVN-V2410E-A"},
    {"name": "hk-2", "kind": "tillo", "address": "127.94.11.2", "model": "OVN-T4100I-E"},
    {"name": "hk-3", "kind": "vorsk", "address": "127.94.11.3", "model": "OVN-V2410E-A"},
    {"name": "hk-4", "kind": "vorsk", "address": "127.94.11.4", "model": "OVN-V2410E-A"}]})");
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\nsite = keys\n") + kCreds;
  site.settings(general,
                "[WLC-hk]\nipaddr = 127.94.11.10\nmode = ssh\n[AP-List]\nhk-1 = 127.94.11.1\nhk-2 = 127.94.11.2\n"
                "hk-3 = 127.94.11.3\nhk-4 = 127.94.11.4\n" +
                    broker_section() + "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                kLists);
  std::vector<std::unique_ptr<Worker>> workers;
  for (const char* name : {"w1", "w2", "w3"})
    workers.push_back(std::make_unique<Worker>(site.dir / name, worker_config("keys", general, "[WLC-hk]\n", 1)));
  for (auto& w : workers) ASSERT_TRUE(w->serving()) << w->log();

  const auto first = site.run();
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  const fs::path store = site.dir / "known_hosts";
  ASSERT_TRUE(fs::exists(store));
  const std::string recorded = read_file(store);
  const std::pair<const char*, const char*> hosts[] = {{"hk-wlc", "127.94.11.10"}, {"hk-l", "127.94.11.11"},
                                                       {"hk-1", "127.94.11.1"},    {"hk-2", "127.94.11.2"},
                                                       {"hk-3", "127.94.11.3"},    {"hk-4", "127.94.11.4"}};
  for (const auto& [name, address] : hosts)
    EXPECT_NE(recorded.find(std::string(address) + " " + site.lab->host_key(name)), std::string::npos)
        << name << "\n" << recorded;
  EXPECT_EQ(base::split_lines(recorded).size(), 6u) << recorded;
  for (const char* name : {"w1", "w2", "w3"}) EXPECT_FALSE(fs::exists(site.dir / name / "known_hosts")) << name;

  // New keys on three listed APs and the controller's AP, as an impostor would have.
  for (const char* name : {"hk-1", "hk-2", "hk-3", "hk-l"}) site.lab->rotate_host_key(name);
  const auto second = site.run();
  EXPECT_EQ(second.exit_status, 3) << second.out << second.err;
  std::set<std::string> changed;
  for (const char* address : {"127.94.11.1", "127.94.11.2", "127.94.11.3", "127.94.11.11"})
    changed.insert(base::pad_right("AP connection error: SSH to " + std::string(address) + ":22: the host key of " +
                                       address + " has changed (known hosts file known_hosts); connection refused",
                                   40) +
                   ": 1");
  EXPECT_EQ(error_lines(second.out), changed) << second.out;
  EXPECT_EQ(read_file(store), recorded);
  // The refused devices were spread over the workers.
  long refusing = 0;
  for (auto& w : workers) refusing += w->log().find("has changed") != std::string::npos;
  EXPECT_GE(refusing, 2) << "the jobs went to one worker";
  for (auto& w : workers) EXPECT_EQ(w->stop(), 0) << w->output();
}

}  // namespace
