// Whole runs with the export of poll documents on, against the lab and a real RabbitMQ
// broker (one node for the whole program, each test on its own queue): what arrives
// and how, the start-up refusals that contact no device, a broker restarted in the
// middle of a run, a broker gone for good, a broker short of memory that blocks
// publishing for a while or for the whole run, and durable documents kept over a
// broker restart.
#include <amqp.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "e2e/export_runs.hpp"
#include "e2e/site.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"

using namespace e2e;
using testsupport::AmqpBroker;
using testsupport::AmqpMessage;
using testsupport::BrokerUser;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

const BrokerUser kUser{"kelvarro", "export-pass"};

AmqpBroker& broker() {
  static AmqpBroker node({kUser});
  return node;
}

std::string export_section(const std::string& queue, const std::string& extra = "") {
  return "[DataExport]\ndx_enable = yes\ndx_srv_addr = 127.0.0.1\ndx_srv_user = kelvarro\n"
         "dx_srv_pasw = export-pass\ndx_queue = " +
         queue + "\n" + extra;
}

// Takes the queue's messages every 50 ms on a thread of its own while a run goes on,
// riding out a broker that is down.
struct LiveConsumer {
  std::string queue;
  std::vector<AmqpMessage> got;
  std::mutex m;
  std::atomic<bool> done{false};
  std::jthread thread;

  explicit LiveConsumer(std::string q) : queue(std::move(q)) {
    thread = std::jthread([this] {
      for (int i = 0; i < 3000 && !done; ++i) {  // at most 150 s
        try {
          auto batch = testsupport::take_messages(broker().port(), kUser, queue);
          std::lock_guard g(m);
          got.insert(got.end(), batch.begin(), batch.end());
        } catch (const std::exception&) {
          // The broker is down, or the queue not declared again yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  std::size_t count() {
    std::lock_guard g(m);
    return got.size();
  }
  // Stops after a last take.
  std::vector<AmqpMessage> finish() {
    done = true;
    thread.join();
    auto rest = testsupport::take_messages(broker().port(), kUser, queue);
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  }
};

// The paths of `messages` in order of first arrival.
std::vector<std::string> first_arrivals(const std::vector<AmqpMessage>& messages) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const auto& m : messages)
    if (!m.headers.empty() && seen.insert(m.headers[0].second).second) order.push_back(m.headers[0].second);
  return order;
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The run's log file; "" while there is none.
std::string run_log(const Site& site) {
  std::error_code ec;
  fs::directory_iterator logs(site.dir / "logs", ec);
  if (ec || logs == fs::directory_iterator()) return "";
  return read_file(logs->path());
}

// A memory alarm on the broker: while it is set the broker blocks every connection
// that publishes. Cleared at the latest when dropped, for the tests that follow.
struct MemoryAlarm {
  bool set = false;
  MemoryAlarm() {
    broker().ctl({"set_vm_memory_high_watermark", "absolute", "1"});
    set = true;
  }
  ~MemoryAlarm() {
    try {
      clear();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  void clear() {
    if (set) broker().ctl({"set_vm_memory_high_watermark", "0.4"});
    set = false;
  }
};

// The message ids that occur more than once.
std::vector<std::string> repeated_ids(const std::vector<AmqpMessage>& messages) {
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  for (const auto& m : messages)
    if (++seen[m.message_id] == 2) repeated.push_back(m.message_id);
  return repeated;
}

}  // namespace

TEST(Export, EveryDocumentArrivesInOrderWithItsPathWithAndWithoutFiles) {
  broker();  // running
  for (bool textfile_out : {true, false}) {
    SCOPED_TRACE(textfile_out ? "textfile_out on" : "textfile_out off");
    const std::string queue = textfile_out ? "docs-and-files" : "docs-only";
    Site site;
    site.start(export_fleet(3));
    // A fourth AP does not answer: its failure traces its own text with -d, and it
    // has no document.
    site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                  export_ap_list(3) + "gone = 127.89.8.9\n" +
                      export_section(queue, textfile_out ? "" : "textfile_out = off\n"),
                  {{"cmdlist_vorsk", "show clock\nshow version\n"}});
    auto r = site.run({"-d"});
    ASSERT_EQ(r.exit_status, 3) << r.out << r.err;
    const std::string failure = "SSH to 127.89.8.9:22: connection failed: Connection refused";
    EXPECT_EQ(summary(r.out), summary_text(4, 4, 1, {"AP connection error: " + failure + ": 1"})) << r.out;
    EXPECT_NE(r.out.find("* Data Export enable            : True\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Traceback (AP worker, AP gone): " + failure + "\n"), std::string::npos) << r.out;

    auto got = testsupport::take_messages(broker().port(), kUser, queue);
    ASSERT_EQ(got.size(), 3u);
    // The message id: the run's time stamp, the same for the run's documents, then the path.
    const std::regex id_form(R"((\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}Z?) (.*))");
    std::set<std::string> run_times;
    for (int i = 1; i <= 3; ++i) {
      const AmqpMessage& m = got[std::size_t(i - 1)];
      const std::string path = export_doc_path(site, i);
      EXPECT_EQ(m.exchange, "");
      EXPECT_EQ(m.routing_key, queue);
      // The headers and the message id: no content type, no delivery mode.
      EXPECT_EQ(m.property_flags, unsigned(AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_MESSAGE_ID_FLAG));
      std::smatch id;
      ASSERT_TRUE(std::regex_match(m.message_id, id, id_form)) << m.message_id;
      EXPECT_EQ(id[2], path);
      run_times.insert(id[1]);
      EXPECT_EQ(m.headers, (std::vector<std::pair<std::string, std::string>>{{"filename", path}}));
      EXPECT_EQ(m.header_kinds, std::vector<std::string>{"S"});
      EXPECT_NE(m.body.find("show version"), std::string::npos) << m.body;
      if (textfile_out)
        EXPECT_EQ(m.body, read_file(site.dir / path));
      else
        EXPECT_FALSE(fs::exists(site.dir / path));
    }
    EXPECT_EQ(run_times.size(), 1u);
  }
}

TEST(Export, ABrokerThatRefusesStopsTheStartUpBeforeAnyDevice) {
  const base::UniqueFd silent = silent_listener(5699);
  broker();  // running
  testsupport::declare_queue(broker().port(), kUser, "transient", /*durable=*/false);

  struct Case {
    const char* name;
    std::string section;
    std::string error;
  };
  const Case cases[] = {
      {"wrong password",
       "[DataExport]\ndx_enable = yes\ndx_srv_addr = 127.0.0.1\ndx_srv_user = kelvarro\ndx_srv_pasw = wrong\n",
       "ERROR: Data Export to RabbitMQ server 127.0.0.1:5672 failed: login as kelvarro at 127.0.0.1:5672 refused: "},
      {"nothing listens", "[DataExport]\ndx_enable = yes\ndx_srv_addr = 127.0.0.1\ndx_srv_port = 5698\ndx_srv_pasw = x\n",
       "ERROR: Data Export to RabbitMQ server 127.0.0.1:5698 failed: cannot connect to 127.0.0.1:5698: "},
      {"silent", "[DataExport]\ndx_enable = yes\ndx_srv_addr = 127.0.0.1\ndx_srv_port = 5699\ndx_srv_pasw = x\n",
       "ERROR: Data Export to RabbitMQ server 127.0.0.1:5699 failed: login: no answer from the broker within 10 s"},
      {"a durable queue asked of a transient one", export_section("transient", "dx_durable = yes\n"),
       "ERROR: Data Export to RabbitMQ server 127.0.0.1:5672 failed: declaring the queue transient: the broker "
       "closed the channel (406 PRECONDITION_FAILED - inequivalent arg 'durable'"},
      {"no password to ask for without a terminal", "[DataExport]\ndx_enable = yes\n",
       "ERROR: end of input at the prompt \"Please specify the RabbitMQ password (guest): \" "
       "([DataExport] dx_srv_pasw is not set)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_export_stops_startup(c.section, c.error);
  }
}

TEST(Export, DocumentsTheBrokerRefusesCountAsFailed) {
  broker();  // running
  // The broker's queue takes one message and refuses the rest.
  const std::string queue = "full-docs";
  Site site;
  site.start(export_fleet(3));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                export_ap_list(3) + export_section(queue));
  auto r = site.run();
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(3, 3, 0, {"Export failed                           : 2"})) << r.out;
  auto got = testsupport::take_messages(broker().port(), kUser, queue);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers.at(0).second, export_doc_path(site, 1));
  const std::string log = read_file(site.dir / "logs" / fs::directory_iterator(site.dir / "logs")->path().filename());
  for (int i = 2; i <= 3; ++i) {
    EXPECT_NE(log.find("ERROR: RabbitMQ refused the document " + export_doc_path(site, i)), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Export failed: " + export_doc_path(site, i)), std::string::npos) << log;
  }
}

TEST(Export, ABrokerRestartedInTheMiddleOfARunLosesNothing) {
  broker();  // running
  const std::string queue = "through-a-restart";
  Site site;
  // Each AP takes about a second, so the broker stops between two documents.
  site.start(export_fleet(6, 300));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds, export_ap_list(6) + export_section(queue),
                {{"cmdlist_vorsk", "show clock\nshow version\n"}});
  LiveConsumer consumer(queue);
  std::thread restart([&] {
    if (!wait_for([&] { return consumer.count() >= 2; }, std::chrono::seconds(60))) return;
    broker().stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    broker().start();
  });
  auto r = site.run();
  restart.join();
  auto got = consumer.finish();

  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(6, 6, 0, {})) << r.out;
  std::vector<std::string> expected;
  for (int i = 1; i <= 6; ++i) expected.push_back(export_doc_path(site, i));
  EXPECT_EQ(first_arrivals(got), expected);
  for (const auto& m : got) EXPECT_EQ(m.body, read_file(site.dir / m.headers.at(0).second));
  const std::string log = read_file(site.dir / "logs" / fs::directory_iterator(site.dir / "logs")->path().filename());
  EXPECT_NE(log.find("CRITICAL: Lost connection to RabbitMQ: "), std::string::npos) << log;
}

TEST(Export, ABrokerGoneForGoodCountsWhatWasNotExported) {
  broker();  // running
  const std::string queue = "broker-gone";
  Site site;
  site.start(export_fleet(4, 300));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                export_ap_list(4) + export_section(queue, "dx_retry_limit = 3\n"),
                {{"cmdlist_vorsk", "show clock\nshow version\n"}});
  LiveConsumer consumer(queue);
  std::thread stop([&] {
    if (wait_for([&] { return consumer.count() >= 1; }, std::chrono::seconds(60))) broker().stop();
  });
  auto r = site.run();
  stop.join();
  consumer.done = true;
  consumer.thread.join();
  broker().start();  // for the tests after this one

  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(consumer.got.size(), 1u);
  EXPECT_EQ(summary(r.out), summary_text(4, 4, 0, {"Export failed                           : 3"})) << r.out;
  // The files are complete all the same.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(fs::exists(site.dir / export_doc_path(site, i))) << i;
  const std::string log = read_file(site.dir / "logs" / fs::directory_iterator(site.dir / "logs")->path().filename());
  for (int i = 2; i <= 4; ++i)
    EXPECT_NE(log.find("ERROR: Export failed: " + export_doc_path(site, i)), std::string::npos) << log;
}

TEST(Export, ABrokerShortOfMemoryForTheWholeRunEndsItAtTheRetryLimit) {
  broker();  // running
  const std::string queue = "blocked-all-run";
  Site site;
  site.start(export_fleet(3));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                export_ap_list(3) + export_section(queue, "dx_retry_limit = 10\n"));
  MemoryAlarm alarm;
  auto r = site.run();

  // Waiting on a blocked connection is bounded by the retry limit: no endless
  // reconnecting, and every document counts as failed.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(3, 3, 0, {"Export failed                           : 3"})) << r.out;
  const std::string log = run_log(site);
  EXPECT_NE(log.find("blocked publishing (low on memory)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Lost connection to RabbitMQ"), std::string::npos) << log;
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(log.find("ERROR: Export failed: " + export_doc_path(site, i)), std::string::npos);

  // What the broker reads once it has memory again was sent once: no id twice.
  alarm.clear();
  std::vector<AmqpMessage> got;
  for (int quiet = 0, round = 0; quiet < 10 && round < 100; ++round) {  // 1 s without news, at most 10 s
    auto batch = testsupport::take_messages(broker().port(), kUser, queue);
    quiet = batch.empty() ? quiet + 1 : 0;
    got.insert(got.end(), batch.begin(), batch.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(got.size(), 3u);
  EXPECT_EQ(repeated_ids(got), std::vector<std::string>{});
}

TEST(Export, ABrokerShortOfMemoryForAWhileGetsEveryDocumentOnce) {
  broker();  // running
  const std::string queue = "blocked-a-while";
  Site site;
  site.start(export_fleet(3));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                export_ap_list(3) + export_section(queue, "dx_retry_limit = 120\n"));
  MemoryAlarm alarm;
  // Cleared well after the broker said it blocked us, and after the time an export
  // waits for a silent broker's confirm (10 s): a blocked connection is not silent.
  std::thread clear([&] {
    wait_for([&] { return run_log(site).find("blocked publishing") != std::string::npos; }, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(12));
    alarm.clear();
  });
  auto r = site.run();
  clear.join();
  auto got = testsupport::take_messages(broker().port(), kUser, queue);

  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(3, 3, 0, {})) << r.out;
  const std::string log = run_log(site);
  EXPECT_NE(log.find("blocked publishing (low on memory)"), std::string::npos) << log;
  EXPECT_NE(log.find("RabbitMQ server resumed publishing"), std::string::npos) << log;
  EXPECT_EQ(log.find("Lost connection to RabbitMQ"), std::string::npos) << log;
  std::vector<std::string> paths;
  for (const auto& m : got) paths.push_back(m.headers.at(0).second);
  EXPECT_EQ(paths, (std::vector<std::string>{export_doc_path(site, 1), export_doc_path(site, 2),
                                              export_doc_path(site, 3)}));
  EXPECT_EQ(repeated_ids(got), std::vector<std::string>{});
}

TEST(Export, DurableDocumentsOutliveABrokerRestart) {
  broker();  // running
  const std::string queue = "durable-docs";
  Site site;
  site.start(export_fleet(3));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds,
                export_ap_list(3) + export_section(queue, "dx_durable = yes\n"));
  auto r = site.run();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  // Confirmed, then the broker restarts with no consumer having taken anything.
  broker().stop();
  broker().start();
  auto got = testsupport::take_messages(broker().port(), kUser, queue);
  ASSERT_EQ(got.size(), 3u) << broker().log();
  for (int i = 1; i <= 3; ++i) {
    const AmqpMessage& m = got[std::size_t(i - 1)];
    EXPECT_EQ(m.headers.at(0).second, export_doc_path(site, i));
    EXPECT_EQ(m.delivery_mode, 2);
    EXPECT_EQ(m.body, read_file(site.dir / export_doc_path(site, i)));
  }
}
