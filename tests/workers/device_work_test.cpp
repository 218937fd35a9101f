// The work on one device as a plain function of its context: a controller's and an
// AP's whole stage lists run against the lab with a recording sink, with no poller
// object and no run around them, the settings and the run environment read from a
// settings file as a run reads them. What reached the sink is all the work made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e/site.hpp"
#include "kelvarro/ap_worker.hpp"
#include "kelvarro/controller_worker.hpp"
#include "kelvarro/job_work.hpp"
#include "marrik/known_hosts_table.hpp"
#include "kelvarro/result_message.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings_loader.hpp"
#include "support/file_servers.hpp"
#include "support/recording_sink.hpp"

namespace {

using e2e::kCreds;
using testsupport::RecordingSink;
namespace fs = std::filesystem;

// A controller of each generation, each listing one AP of the fleet, and a Vorsk AP
// with files for every AP stage: event files on flash, an SBC trace in RAM.
const char* kFleet = R"({"devices": [
  {"name": "dw-wlc", "kind": "gen1", "address": "127.93.0.1", "crash_files": ["dw-ap_lrad_crash.txt"]},
  {"name": "dw-nexar", "kind": "gen2", "address": "127.93.0.2"},
  {"name": "dw-ap", "kind": "vorsk", "address": "127.93.1.1", "model": "OVN-V2410E-A", "controller": "dw-wlc",
   "ap": {"flash_files": [{"name": "event.r0", "size": 300}],
          "ram_files": [{"name": "apcfg.dat"}, {"name": "sbc_trace.0", "size": 800}]}},
  {"name": "dw-tillo", "kind": "tillo", "address": "127.93.1.2", "model": "OVN-T4100I-E", "controller": "dw-nexar"},
  {"name": "dw-plain", "kind": "vorsk", "address": "127.93.1.3", "model": "OVN-V2410E-A"}
]})";

const char* kGeneral =
    "ap_mode = ssh\nevent_enable = yes\ndfstrace_enable = yes\nap_fs_check = yes\nap_cert_check = yes\n"
    "collect_ap_crash = yes\ncollect_supp_bundle = yes\nwlc_config_backup = yes\ntftp_addr = 127.0.0.1\n";

// The lab, a TFTP server and a working folder the test program works in.
class DeviceWork : public testing::Test {
 protected:
  void SetUp() override {
    site.start(kFleet);
    previous_ = fs::current_path();
    fs::current_path(site.dir.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  // The settings of a file with the given generation and sections, and the run
  // environment prepared from them, as a run makes both.
  void load(int generation, const std::string& sections, const std::map<std::string, std::string>& lists = {}) {
    site.settings(std::string(kGeneral) + "wlc_type = " + std::to_string(generation) + "\n" + kCreds, sections,
                  lists);
    kelvarro::TerminalPrompter terminal;  // every credential is in the file
    settings = kelvarro::load_settings("config.ini", terminal, log);
    env = kelvarro::prepare_run_environment(settings, {.logtofile = false}, log);
  }

  kelvarro::RunContext context() {
    return {.settings = settings, .export_settings = settings, .env = env, .log = log, .md5_db = md5_db, .sink = sink};
  }

  std::vector<std::string> received(const std::string& device) const { return site.lab->transcript().lines(device); }

  e2e::Site site;
  testsupport::TftpServer tftp;
  kelvarro::Logger& log = kelvarro::program_logger();
  kelvarro::Settings settings;
  kelvarro::RunEnvironment env;
  kelvarro::Md5Database md5_db;
  RecordingSink sink;

 private:
  fs::path previous_;
};

// Whether every wanted line was received, in the order given (other lines between).
bool received_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(DeviceWork, AnApsWholeStageListReachesOnlyTheSink) {
  load(1, "[AP-List]\ndw-ap = 127.93.1.1\n");
  ASSERT_EQ(settings.imported_aps.aps.size(), 1u);
  kelvarro::work_on_ap(context(), settings.imported_aps.aps.front());

  ASSERT_EQ(sink.devices.size(), 1u);
  const RecordingSink::Device& d = sink.devices[0];
  EXPECT_EQ(d.started.name, "dw-ap");
  EXPECT_EQ(d.started.address, "127.93.1.1");
  EXPECT_EQ(d.started.transport, "ssh");
  EXPECT_FALSE(d.started.controller);
  EXPECT_EQ(d.kind, "vorsk");
  EXPECT_TRUE(d.ended);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().first;
  EXPECT_TRUE(sink.errors.empty()) << sink.errors.begin()->first;

  // The poll's document, handed over and not written by the work itself.
  ASSERT_EQ(d.documents.size(), 1u);
  EXPECT_EQ(d.documents[0].path, env.outputpath + "/vorsk_dw-ap.log");
  EXPECT_EQ(d.documents[0].text.rfind("<run timestamp='" + env.current_time_iso + "' device='vorsk' hostname='dw-ap'", 0),
            0u);
  EXPECT_NE(d.documents[0].text.find("<cmd string='show clock'>"), std::string::npos);
  EXPECT_FALSE(fs::exists(d.documents[0].path));

  // What went to the server, each file as the sink heard of it.
  // The event file, the AP's state the event stage redirects to the server, and the
  // DFS stage's archive of the RAM file system with the trace in it.
  const std::string stem = env.current_time_str + "-dw-ap_";
  EXPECT_EQ(d.uploads, (std::vector<std::string>{stem + "event.r0", stem + "show-tech.log", stem + "show-logg.log",
                                                 stem + "OVN-V2410E-A.tar"}));
  for (const std::string& name : d.uploads) EXPECT_TRUE(fs::exists(tftp.folder() / name)) << name;
  EXPECT_EQ(sink.counts["ap_dfs_count"], 1);

  // The flash check's rows: one per verified image file, one for the flash, one for
  // the certificate.
  EXPECT_FALSE(d.md5_rows.empty());
  for (const kelvarro::Md5Row& row : d.md5_rows) EXPECT_EQ(row.ap_name, "dw-ap");
  ASSERT_EQ(d.fs_rows.size(), 1u);
  EXPECT_EQ(d.fs_rows[0].flash_issue, false);
  ASSERT_EQ(d.cert_rows.size(), 1u);
  EXPECT_EQ(d.cert_rows[0].ap_name, "dw-ap");
  EXPECT_TRUE(sink.learned.empty());
}

TEST_F(DeviceWork, AFirstGenerationControllersWholeStageList) {
  load(1, "[WLC-dw]\nipaddr = 127.93.0.1\nmode = ssh\n");
  kelvarro::work_on_controller(context(), *settings.config_data.wlcs.find("dw"), {});

  ASSERT_EQ(sink.devices.size(), 1u);
  const RecordingSink::Device& d = sink.devices[0];
  EXPECT_EQ(d.started.name, "dw");  // named as the section until its session reads its own name
  EXPECT_EQ(d.started.kind, "controller (first generation)");
  EXPECT_TRUE(d.started.controller);
  EXPECT_TRUE(d.ended);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().first;
  EXPECT_TRUE(sink.errors.empty()) << sink.errors.begin()->first;

  ASSERT_EQ(sink.learned.size(), 1u);
  EXPECT_EQ(sink.learned[0]->hostname, "dw-ap");
  EXPECT_EQ(sink.counts["ap_tot_count"], 1);
  EXPECT_EQ(sink.counts["ap_crashfile"], 1);
  EXPECT_EQ(sink.counts["wlc_supp_bundle"], 1);
  ASSERT_EQ(d.documents.size(), 1u);
  EXPECT_EQ(d.documents[0].path, env.outputpath + "/wlc_dw-wlc.log");

  // The crash file, the bundle and the two copies, each through one upload dialogue.
  EXPECT_TRUE(received_in_order(
      received("dw-wlc"),
      {"show ap crash-file", "transfer upload mode tftp", "transfer upload datatype ap-crash-data",
       "transfer upload filename dw-ap_lrad_crash.txt", "transfer upload serverip 127.0.0.1", "transfer upload start",
       "y", "transfer upload mode tftp", "transfer upload datatype support-bundle", "transfer upload filename dw-wlc",
       "transfer upload start", "y", "transfer upload datatype config",
       "transfer upload filename wlc_dw-wlc_" + env.current_time_str + ".cfg", "transfer upload mode tftp",
       "transfer upload start", "y", "transfer upload datatype run-config", "transfer upload start", "y",
       "show clock"}));
}

TEST_F(DeviceWork, ASecondGenerationControllerAndAListingOnlyJob) {
  load(2, "[WLC-dw]\nipaddr = 127.93.0.2\nmode = ssh\n");
  const auto controller = *settings.config_data.wlcs.find("dw");
  kelvarro::work_on_controller(context(), controller, {});
  ASSERT_EQ(sink.learned.size(), 1u);
  EXPECT_EQ(sink.learned[0]->hostname, "dw-tillo");
  ASSERT_EQ(sink.devices.size(), 1u);
  ASSERT_EQ(sink.devices[0].documents.size(), 1u);
  EXPECT_EQ(sink.devices[0].documents[0].path, env.outputpath + "/Nexar-Quarn_dw-nexar.log");
  EXPECT_EQ(sink.devices[0].kind, "controller (second generation)");

  // Asked for its listing only, choosing none of its APs: nothing learned, no poll.
  RecordingSink listing_only;
  kelvarro::RunContext run = context();
  kelvarro::RunContext listing_run{.settings = run.settings, .export_settings = run.export_settings, .env = run.env,
                                   .log = run.log, .md5_db = run.md5_db, .sink = listing_only};
  kelvarro::work_on_controller(listing_run, controller,
                               {.whole_work = false, .ap_chosen = [](const std::string&) { return false; }});
  EXPECT_TRUE(listing_only.learned.empty());
  ASSERT_EQ(listing_only.devices.size(), 1u);
  EXPECT_TRUE(listing_only.devices[0].documents.empty());
  EXPECT_EQ(listing_only.counts["ap_tot_count"], 0);
}

// The work done as a job: made from the run's settings, sent as a message, done with
// the credentials of another settings file, its results sent back as messages. What
// reaches the run's sink is what the run's own work gives. (Command lists without the
// clock, so that two polls of one device read alike.)
TEST_F(DeviceWork, AJobDoneElsewhereGivesWhatTheRunsOwnWorkGives) {
  const std::map<std::string, std::string> lists{{"cmdlist_wlc", "show sysinfo\n"}, {"cmdlist_vorsk", "show version\n"}};
  load(1, "[WLC-dw]\nipaddr = 127.93.0.1\nmode = ssh\n[AP-List]\ndw-plain = 127.93.1.3\n", lists);
  const auto wlc = *settings.config_data.wlcs.find("dw");
  const auto ap = settings.imported_aps.aps.front();
  kelvarro::SiteKeys keys;
  keys.add("default", std::string(32, 'k'));
  // Made before the run's own work: no host key is recorded yet.
  const kelvarro::Job base =
      kelvarro::site_template(kelvarro::job_template("run-1", settings, env, md5_db, ""), "default", keys);
  marrik::KnownHostsTable store;
  const std::string jobs[] = {
      kelvarro::encode_job(kelvarro::controller_job(base, "dw", *wlc, true, true, {})),
      kelvarro::encode_job(kelvarro::ap_job(base, "", *ap, store)),
  };
  // The run's own work first, from its own records.
  kelvarro::work_on_controller(context(), wlc, {});
  kelvarro::work_on_ap(context(), ap);

  // The worker's settings: other paths, the same credentials.
  fs::create_directories("worker");
  testsupport::write_file("worker/config.ini", std::string("[General]\nwlc_type = 1\n") + kCreds +
                                                   "[WLC-dw]\nipaddr = 192.0.2.1\nmode = telnet\n");
  kelvarro::TerminalPrompter terminal;
  const kelvarro::Settings worker = kelvarro::load_settings("worker/config.ini", terminal, log);
  RecordingSink replayed;
  kelvarro::ResultReplay replay(replayed);
  std::mutex mutex;
  kelvarro::MessageSink messages([&](std::string m) {
    std::lock_guard lock(mutex);
    replay.apply(m);
  });
  std::set<std::string> learned;
  for (const std::string& text : jobs) {
    kelvarro::Job job = kelvarro::decode_job(text);
    kelvarro::read_work(job);
    const auto host_keys = kelvarro::job_host_keys(job);
    kelvarro::do_job(job, worker, env.connection, host_keys, log, messages);
    for (const auto& [name, key] : host_keys->learned()) learned.insert(name + " " + key.type + " " + key.base64);
  }
  // The keys the job's connections recorded, to go back to the run's store, are those
  // the run's own connections recorded in its file.
  const auto recorded = base::split_lines(testsupport::read_file(settings.ssh_known_hosts));
  EXPECT_EQ(learned, std::set<std::string>(recorded.begin(), recorded.end()));
  EXPECT_EQ(learned.size(), 2u);

  ASSERT_EQ(replayed.devices.size(), 2u);
  EXPECT_TRUE(replayed.untimed_devices() == sink.devices);
  EXPECT_EQ(replayed.counts, sink.counts);
  EXPECT_EQ(replayed.errors, sink.errors);
  ASSERT_EQ(replayed.learned.size(), sink.learned.size());
  // A learned AP comes back without its credentials: its worker supplies them.
  for (std::size_t i = 0; i < sink.learned.size(); ++i) {
    const marrik::Ap &got = *replayed.learned[i], &own = *sink.learned[i];
    EXPECT_EQ(std::tie(got.hostname, got.ipaddr, got.basemac, got.ethmac, got.mode, got.port, got.location, got.pn),
              std::tie(own.hostname, own.ipaddr, own.basemac, own.ethmac, own.mode, own.port, own.location, own.pn));
    EXPECT_FALSE(got.username.has_value());
  }
  EXPECT_EQ(sink.devices[1].documents.size(), 1u);

  // A section the worker does not know: refused before any device is contacted.
  kelvarro::Job elsewhere = kelvarro::controller_job(base, "elsewhere", *wlc, true, true, {});
  const long sessions = site.lab->device("dw-wlc").sessions.load();
  RecordingSink untouched;
  try {
    kelvarro::do_job(elsewhere, worker, env.connection, kelvarro::job_host_keys(elsewhere), log, untouched);
    ADD_FAILURE() << "no refusal";
  } catch (const kelvarro::JobRefused& e) {
    EXPECT_EQ(std::string(e.what()), "No credentials for elsewhere on this worker");
  }
  EXPECT_TRUE(untouched.devices.empty());
  EXPECT_EQ(site.lab->device("dw-wlc").sessions.load(), sessions);
}

}  // namespace
