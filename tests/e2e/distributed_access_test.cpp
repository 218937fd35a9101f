// Who may do what on the broker in a distributed run, and what a run and a worker do
// with messages nobody holding the site's key wrote. The node's users have the rights
// docs/distributed.md gives each role, no more: the run and a worker do their work with
// them, and the worker's user is refused what a worker never does, another site's
// routing key among it. Jobs a worker did not get from a coordinator of its site are
// dropped before any device is contacted; results the run did not ask for are logged
// and dropped, and nothing of them is written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"
#include "e2e/site.hpp"
#include "kelvarro/site_keys.hpp"
#include "e2e/worker_process.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"

using namespace e2e;
using testsupport::AmqpBroker;
using testsupport::BrokerUser;
using namespace std::chrono_literals;

namespace {

// The grants of docs/distributed.md: the run's user without and with the export, and
// a worker's user for the sites north and south.
const BrokerUser kAdmin{"dist-admin", "admin-pass"};
const BrokerUser kRun{"kelvarro-run", "run-pass", R"(^kelvarro\.(jobs.*|reply\..*|results)$)",
                      R"(^kelvarro\.(jobs.*|reply\..*|results)$)", R"(^kelvarro\.(jobs.*|reply\..*|results)$)"};
const BrokerUser kRunExport{"kelvarro-run-dx", "run-dx-pass", R"(^kelvarro(\.(jobs.*|reply\..*|results))?$)",
                            R"(^(kelvarro\.(jobs.*|reply\..*|results)|amq\.default)$)",
                            R"(^kelvarro\.(jobs.*|reply\..*|results)$)"};
const BrokerUser kNorth{"kelvarro-north",
                        "north-pass",
                        R"(^kelvarro\.(jobs(\.dead|\.north|\.south)?|results)$)",
                        R"(^kelvarro\.(jobs(\.dead|\.north|\.south)?|results)$)",
                        R"(^kelvarro\.jobs(\.north|\.south)?$)",
                        "kelvarro.jobs",
                        "^(north|south)$",
                        "^(north|south)$"};
// A worker's user for the site north alone.
const BrokerUser kNorthOnly{"kelvarro-north-only",
                            "north-only-pass",
                            R"(^kelvarro\.(jobs(\.dead|\.north)?|results)$)",
                            R"(^kelvarro\.(jobs(\.dead|\.north)?|results)$)",
                            R"(^kelvarro\.jobs(\.north)?$)",
                            "kelvarro.jobs",
                            "^(north)$",
                            "^(north)$"};

AmqpBroker& broker() {
  static AmqpBroker node({kAdmin, kRun, kRunExport, kNorth, kNorthOnly});
  return node;
}

std::string broker_section(const BrokerUser& u) {
  return "[DataExport]\ndx_srv_addr = 127.0.0.1\ndx_srv_port = " + std::to_string(broker().port()) +
         "\ndx_srv_user = " + u.name + "\ndx_srv_pasw = " + u.password + "\n";
}

const std::map<std::string, std::string> kLists{{"cmdlist_wlc", "show sysinfo\n"},
                                                {"cmdlist_vorsk", "show version\n"},
                                                {"cmdlist_tillo", "show version\n"}};

std::string logs_of(const fs::path& dir) {
  std::string text;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "logs", ec)) text += read_file(e.path());
  return text;
}

// What the broker answers `what` when the worker's user tries it.
std::string refusal(const std::function<void()>& what) {
  try {
    what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(DistributedAccess, EachRoleDoesItsWorkWithTheRightsTheDocsGiveIt) {
  Site site;
  site.start(R"({"devices": [
    {"name": "da-wlc", "kind": "gen1", "address": "127.95.0.1"},
    {"name": "da-v", "kind": "vorsk", "address": "127.95.1.1", "model": "OVN-V2410E-A", "controller": "da-wlc"},
    {"name": "da-t", "kind": "tillo", "address": "127.95.2.1", "model": "OVN-T4100I-E"}]})");
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\nsite = south\n") + kCreds;
  const std::string devices = "[WLC-da]\nipaddr = 127.95.0.1\nmode = ssh\nsite = north\n[AP-List]\nda-t = 127.95.2.1\n";
  Worker w(site.dir / "w", "[General]\n" + general + "concurrent_conn = 2\n[WLC-da]\n" + broker_section(kNorth) +
                               "[Distribution]\nsites = north, south\n");
  ASSERT_TRUE(w.serving()) << w.output() << w.log();

  for (const BrokerUser* run_user : {&kRun, &kRunExport}) {
    SCOPED_TRACE(run_user->name);
    const bool exports = run_user == &kRunExport;
    site.settings(general,
                  devices + broker_section(*run_user) + (exports ? "dx_enable = on\ndx_queue = kelvarro\n" : "") +
                      "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                  kLists);
    const auto r = site.run();
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err << logs_of(site.dir.path());
    EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
    for (const char* file : {"wlc_da-wlc.log", "vorsk_da-v.log", "tillo_da-t.log"})
      EXPECT_TRUE(fs::exists(site.day_folder() / file)) << file;
    if (exports) {
      EXPECT_EQ(testsupport::take_messages(broker().port(), kAdmin, "kelvarro").size(), 3u);
    }
  }
  EXPECT_EQ(w.stop(), 0) << w.output();

  // What a worker never does is refused to its user: reading a run's results, another
  // site's jobs, or publishing to a queue by name (the export queue here); and a
  // worker of one site neither publishes jobs to another site nor binds its queue to
  // that site's jobs.
  testsupport::declare_queue(broker().port(), kAdmin, "kelvarro.reply.another-run");
  testsupport::declare_queue(broker().port(), kAdmin, "kelvarro.jobs.east");
  const struct {
    const char* what;
    std::function<void()> attempt;
  } refused[] = {
      {"read a reply queue",
       [] { testsupport::take_messages(broker().port(), kNorth, "kelvarro.reply.another-run"); }},
      {"read another site's jobs", [] { testsupport::take_messages(broker().port(), kNorth, "kelvarro.jobs.east"); }},
      {"publish to the export queue",
       [] { testsupport::publish_plain(broker().port(), kNorth, "kelvarro", "<run/>"); }},
      {"publish a job routed to another site",
       [] {
         testsupport::publish_to_exchange(broker().port(), kNorthOnly, "kelvarro.jobs", "south", "{}",
                                          {{"run_id", "r"}, {"kind", "job"}});
       }},
      {"bind its queue to another site's jobs",
       [] { testsupport::bind_queue(broker().port(), kNorthOnly, "kelvarro.jobs.north", "kelvarro.jobs", "south"); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(refusal(c.attempt).find("ACCESS_REFUSED"), std::string::npos) << refusal(c.attempt);
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string header_of(const testsupport::AmqpMessage& m, const std::string& name) {
  for (const auto& [key, value] : m.headers)
    if (key == name) return value;
  return "";
}

// Someone with broker rights but without the south site's key puts jobs in the south
// queue: one unsigned, one signed with the north site's key, and a copy of the run's
// real job with its address changed to a device of their own. The south worker does
// none of them and contacts nothing at that address; the run's own job is done as if
// nothing had happened.
TEST(DistributedAccess, AWorkerDoesNoJobTheSitesCoordinatorDidNotSign) {
  Site site;
  site.start(R"({"devices": [
    {"name": "dj-v", "kind": "vorsk", "address": "127.95.4.1", "model": "OVN-V2410E-A"},
    {"name": "dj-trap", "kind": "vorsk", "address": "127.95.4.66", "model": "OVN-V2410E-A"}]})");
  const std::string general = std::string("ap_mode = ssh\nsite = south\n") + kCreds;
  site.settings(general,
                "[AP-List]\ndj-v = 127.95.4.1\n" + broker_section(kRun) +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                kLists);
  testsupport::ProcessResult r;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    r = site.run();
    ended = true;
  });
  // No worker yet: the run's job waits in the queue, where it is taken to be copied.
  // (The queue is there once the run has declared it; until then taking fails.) A run
  // that ended has published all it will.
  std::vector<testsupport::AmqpMessage> jobs;
  wait_for(
      [&] {
        const bool over = ended;
        try {
          auto got = testsupport::take_messages(broker().port(), kAdmin, "kelvarro.jobs.south");
          jobs.insert(jobs.end(), got.begin(), got.end());
        } catch (const std::runtime_error&) {
        }
        return !jobs.empty() || over;
      },
      240s);
  if (jobs.size() != 1u) {
    run.join();
    FAIL() << jobs.size() << " jobs in the queue; the run: " << r.out << r.err;
  }
  const testsupport::AmqpMessage& real = jobs.front();
  const std::string signature = header_of(real, "signature");
  ASSERT_EQ(signature.size(), 64u);
  auto headers = [&](const std::string& sig) {
    std::vector<std::pair<std::string, std::string>> h{{"run_id", header_of(real, "run_id")}, {"kind", "job"}};
    if (!sig.empty()) h.emplace_back("signature", sig);
    return h;
  };
  const std::string forged = testsupport::replaced_once(real.body, "127.95.4.1", "127.95.4.66");
  // The key of the north site, as its workers hold it.
  const std::string north_key = test_site_key_bytes("north");
  const struct {
    const char* what;
    std::string signature;
  } cases[] = {
      {"unsigned", ""},
      {"signed with the north site's key", kelvarro::hmac_sha256_hex(north_key, forged)},
      {"the real job's signature", signature},
  };
  for (const auto& c : cases)
    testsupport::publish_to_exchange(broker().port(), kAdmin, "kelvarro.jobs", "south", forged, headers(c.signature));
  // The real job put back as it came.
  testsupport::publish_to_exchange(broker().port(), kAdmin, "kelvarro.jobs", "south", real.body, headers(signature));

  Worker w(site.dir / "w", "[General]\n" + general + broker_section(kNorth) + "[Distribution]\nsites = south\n");
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
  EXPECT_EQ(w.stop(), 0) << w.output();
  EXPECT_EQ(count_of(w.log(), "WARNING: Job for site south not signed by a coordinator: dropped"), 3u) << w.log();
  EXPECT_EQ(site.lab->device("dj-trap").sessions.load(), 0);
  EXPECT_EQ(site.lab->device("dj-trap").password_attempts.load(), 0);
  EXPECT_EQ(site.lab->device("dj-v").sessions.load(), 1);
  EXPECT_EQ(count_of(read_file(site.day_folder() / "vorsk_dj-v.log"), "<run timestamp="), 1u);
}

// A result as a worker sends it: one AP's document with the text "forged".
std::string result_body(const std::string& run_id, const std::string& job_id, const std::string& site,
                        const std::string& path) {
  return R"j({"run_id": ")j" + run_id + R"j(", "job_id": ")j" + job_id + R"j(", "site": ")j" + site +
         R"j(", "device": "dz-ghost (127.95.9.9)", "ap": true, "host_keys": [],
    "messages": [
      {"result": "device_started", "device": 0, "name": "dz-ghost", "address": "127.95.9.9", "kind": "vorsk",
       "transport": "ssh", "controller": false},
      {"result": "document", "device": 0, "path": ")j" +
         path + R"j(", "text": "<run>forged</run>\n", "log_prefix": "dz-ghost: "},
      {"result": "device_ended", "device": 0}]})j";
}

// Results put into a live run's reply queue by someone else: what does not parse, what
// is not a job's result, a result of another run, unsigned, signed with another site's
// key, answering a job the run never gave out or gave to another site, or answering a
// job again once it has its result. Each is logged and dropped, and nothing of it is
// written.
TEST(DistributedAccess, ResultsTheRunDidNotAskForAreDroppedAndNothingOfThemIsWritten) {
  Site site;
  site.start(R"({"devices": [
    {"name": "dr-wlc", "kind": "gen1", "address": "127.95.5.1"},
    {"name": "dr-nv", "kind": "vorsk", "address": "127.95.6.1", "model": "OVN-V2410E-A", "controller": "dr-wlc"},
    {"name": "dr-s", "kind": "vorsk", "address": "127.95.5.2", "model": "OVN-V2410E-A"}]})");
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\nsite = south\n") + kCreds;
  site.settings(general,
                "[WLC-dr]\nipaddr = 127.95.5.1\nmode = ssh\nsite = north\n[AP-List]\ndr-s = 127.95.5.2\n" +
                    broker_section(kAdmin) + "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                kLists);
  // Earlier runs' reply queues stay until they expire.
  auto reply_queues = [] {
    std::set<std::string> names;
    for (const std::string& line : base::split_lines(broker().ctl({"list_queues", "name"})))
      if (line.starts_with("kelvarro.reply.")) names.insert(line);
    return names;
  };
  const std::set<std::string> before = reply_queues();
  testsupport::ProcessResult r;
  std::thread run([&] { r = site.run({"-d"}); });
  std::string queue;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& name : reply_queues())
      if (!before.count(name)) queue = name;
    return !queue.empty();
  })) << "no reply queue";
  const std::string run_id = queue.substr(std::string("kelvarro.reply.").size());
  const std::string south_ap = run_id + "/ap/-/dr-s@127.95.5.2";
  const std::string controller = run_id + "/controller/dr";
  const std::string day_file = "./data/dr-s.log";
  auto result = [&](const std::string& body, const std::string& signature) {
    std::vector<std::pair<std::string, std::string>> h{{"run_id", run_id}, {"kind", "result"}};
    if (!signature.empty()) h.emplace_back("signature", signature);
    testsupport::publish_to_exchange(broker().port(), kAdmin, "kelvarro.results", run_id, body, h);
  };
  const std::string unsigned_body = result_body(run_id, south_ap, "south", day_file);
  const std::string intruder = result_body(run_id, run_id + "/ap/-/intruder@127.95.9.9", "south", day_file);
  const std::string other_site = result_body(run_id, controller, "south", day_file);
  const std::string other_run = result_body("20261218-other-run", south_ap, "south", day_file);
  const struct {
    const char* what;
    std::string body, signature, logged;
  } intruders[] = {
      {"not JSON", "hello", "", "Distribution: dropped a message that is not a result"},
      {"not a result", "{\"run_id\": 7}", "", "Distribution: dropped a message that is not a result"},
      {"another run's result", other_run, kelvarro::hmac_sha256_hex(test_site_key_bytes("south"), other_run),
       "Distribution: dropped a result of another run (20261218-other-run)"},
      {"unsigned", unsigned_body, "",
       "Distribution: dropped a result not signed with the key of the site south (" + south_ap + ")"},
      {"signed with the north site's key", unsigned_body, kelvarro::hmac_sha256_hex(test_site_key_bytes("north"), unsigned_body),
       "Distribution: dropped a result not signed with the key of the site south (" + south_ap + ")"},
      {"a job the run never gave out", intruder, kelvarro::hmac_sha256_hex(test_site_key_bytes("south"), intruder),
       "Distribution: dropped a result of a job the run did not give to the site south (" + run_id +
           "/ap/-/intruder@127.95.9.9)"},
      {"another site's job", other_site, kelvarro::hmac_sha256_hex(test_site_key_bytes("south"), other_site),
       "Distribution: dropped a result of a job the run did not give to the site south (" + controller + ")"},
  };
  for (const auto& m : intruders) result(m.body, m.signature);

  // The south site's worker answers the south AP's job; the same job answered again
  // afterwards, with the site's key, is a repeat.
  Worker south(site.dir / "south", "[General]\n" + general + broker_section(kNorth) + "[Distribution]\nsites = south\n");
  ASSERT_TRUE(wait_for([&] { return site.day_folder() != fs::path() && fs::exists(site.day_folder() / "vorsk_dr-s.log"); }));
  // The file the run itself named the document with.
  const std::string own_file = "././" + fs::relative(site.day_folder(), site.dir.path()).string() + "/vorsk_dr-s.log";
  const std::string again = result_body(run_id, south_ap, "south", own_file);
  result(again, kelvarro::hmac_sha256_hex(test_site_key_bytes("south"), again));
  Worker north(site.dir / "north", "[General]\n" + general + "[WLC-dr]\n" + broker_section(kNorth) +
                                       "[Distribution]\nsites = north\n");
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(2, 2, 0, {})) << r.out;
  const std::string log = logs_of(site.dir.path());
  for (const auto& m : intruders) {
    SCOPED_TRACE(m.what);
    EXPECT_NE(log.find(m.logged), std::string::npos) << log;
  }
  EXPECT_NE(log.find("Distribution: a repeated result of " + south_ap + " dropped"), std::string::npos) << log;
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(site.dir / "data"))
    if (e.is_regular_file()) {
      written.push_back(e.path().filename().string());
      EXPECT_EQ(read_file(e.path()).find("forged"), std::string::npos) << e.path();
    }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"vorsk_dr-nv.log", "vorsk_dr-s.log", "wlc_dr-wlc.log"}));
  EXPECT_EQ(south.stop(), 0) << south.output();
  EXPECT_EQ(north.stop(), 0) << north.output();
}

}  // namespace
