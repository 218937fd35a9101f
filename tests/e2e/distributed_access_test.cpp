// Who may do what on the broker in a distributed run, and what a run does with
// messages it did not ask for. The node's users have the rights docs/distributed.md
// gives each role, no more: the run and a worker do their work with them, and the
// worker's user is refused what a worker never does. Messages put into a live run's
// reply queue by someone else are logged and dropped, and nothing of them is written.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"
#include "e2e/site.hpp"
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
const BrokerUser kNorth{"kelvarro-north", "north-pass", R"(^kelvarro\.(jobs(\.dead|\.north|\.south)?|results)$)",
                        R"(^kelvarro\.(jobs(\.dead|\.north|\.south)?|results)$)",
                        R"(^kelvarro\.jobs(\.north|\.south)?$)"};

AmqpBroker& broker() {
  static AmqpBroker node({kAdmin, kRun, kRunExport, kNorth});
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
    if (exports) EXPECT_EQ(testsupport::take_messages(broker().port(), kAdmin, "kelvarro").size(), 3u);
  }
  EXPECT_EQ(w.stop(), 0) << w.output();

  // What a worker never does is refused to its user: reading a run's results, another
  // site's jobs, or publishing to a queue by name (the export queue here).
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
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(refusal(c.attempt).find("ACCESS_REFUSED"), std::string::npos) << refusal(c.attempt);
  }
}

// A result as a worker sends it: one AP's document at `path`.
std::string result_body(const std::string& run_id, const std::string& path) {
  return R"j({"run_id": ")j" + run_id + R"j(", "job_id": ")j" + run_id +
         R"j(/ap/-/dz-ghost@127.95.9.9", "site": "south", "device": "dz-ghost (127.95.9.9)", "ap": true,
    "messages": [
      {"result": "device_started", "device": 0, "name": "dz-ghost", "address": "127.95.9.9", "kind": "vorsk",
       "transport": "ssh", "controller": false},
      {"result": "document", "device": 0, "path": ")j" +
         path + R"j(", "text": "<run>forged</run>\n", "log_prefix": "dz-ghost: "},
      {"result": "device_ended", "device": 0}]})j";
}

TEST(DistributedAccess, MessagesARunDidNotAskForAreDroppedAndNothingOfThemIsWritten) {
  Site site;
  site.start(R"({"devices": [{"name": "dz-v", "kind": "vorsk", "address": "127.95.3.1", "model": "OVN-V2410E-A"}]})");
  const std::string general = std::string("ap_mode = ssh\nsite = south\n") + kCreds;
  site.settings(general,
                "[AP-List]\ndz-v = 127.95.3.1\n" + broker_section(kAdmin) +
                    "[Distribution]\ndist_enable = yes\ndist_deadline = 300\n",
                kLists);
  // Earlier runs' reply queues stay until they expire.
  auto reply_queues = [] {
    std::set<std::string> names;
    for (const std::string& line : base::split_lines(broker().ctl({"list_queues", "name"})))
      if (line.starts_with("kelvarro.reply.")) names.insert(line);
    return names;
  };
  const std::set<std::string> before = reply_queues();
  // No worker yet: the run waits on its job while the messages are put in its queue.
  testsupport::ProcessResult r;
  std::thread run([&] { r = site.run(); });
  std::string queue;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& name : reply_queues())
      if (!before.count(name)) queue = name;
    return !queue.empty();
  })) << "no reply queue";
  const std::string run_id = queue.substr(std::string("kelvarro.reply.").size());
  const fs::path outside = site.dir / "escaped.log";
  const struct {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string logged;
  } intruders[] = {
      {"not a result", "{\"run_id\": 7}", {{"run_id", run_id}, {"kind", "result"}},
       "Distribution: dropped a message that is not a result"},
      {"another run's result", result_body("20261218-other-run", "./data/dz-ghost.log"),
       {{"run_id", "20261218-other-run"}, {"kind", "result"}},
       "Distribution: dropped a result of another run (20261218-other-run)"},
      {"a document outside the output folder", result_body(run_id, outside.string()),
       {{"run_id", run_id}, {"kind", "result"}}, "a document outside the run's output folder: " + outside.string()},
      {"neither result nor job", "hello", {}, "Distribution: dropped a message that is neither a result nor a job"},
  };
  for (const auto& m : intruders) testsupport::publish_with_headers(broker().port(), kAdmin, queue, m.body, m.headers);

  Worker w(site.dir / "w", "[General]\n" + general + broker_section(kNorth) + "[Distribution]\nsites = south\n");
  run.join();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(1, 1, 0, {})) << r.out;
  const std::string log = logs_of(site.dir.path());
  for (const auto& m : intruders) {
    SCOPED_TRACE(m.what);
    EXPECT_NE(log.find(m.logged), std::string::npos) << log;
  }
  EXPECT_FALSE(fs::exists(outside));
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(site.dir / "data"))
    if (e.is_regular_file()) written.push_back(e.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"vorsk_dz-v.log"});
  EXPECT_EQ(w.stop(), 0) << w.output();
}

}  // namespace
