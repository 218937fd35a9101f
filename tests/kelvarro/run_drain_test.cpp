// The run's drain: documents queued for export at the very end of a run still reach
// the export consumer, a failing consumer costs one document only, and every thread
// the run started has ended once the drain returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvarro/run.hpp"

using namespace kelvarro;

namespace {

// Threads of this process as the kernel lists them. A thread started and joined first
// lets a runtime that adds a helper thread of its own at the first thread start (the
// thread sanitizer's) do so before anything is counted.
std::size_t process_threads() {
  static const bool warmed_up = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed_up;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class RecordingSink : public LogSink {
 public:
  explicit RecordingSink(std::vector<std::string>& lines, std::mutex& m) : lines_(lines), m_(m) {}
  void write(const LogRecord& r) override {
    std::lock_guard<std::mutex> lock(m_);
    lines_.push_back(std::string(level_name(r.level)) + ": " + r.message);
  }

 private:
  std::vector<std::string>& lines_;
  std::mutex& m_;
};

struct Recorded {
  std::mutex m;
  std::vector<std::string> lines;
  Logger log;
  Recorded() {
    log.add_sink(std::make_unique<RecordingSink>(lines, m));
    log.set_configured();
  }
};

// Workers shaped as the run's: a controller worker queues APs; an AP worker's last act
// on each AP, just before marking it done, is to queue its document for export.
void start_workers(Run& run, int workers) {
  for (int i = 0; i < workers; ++i) {
    run.start_ap_worker([&run] {
      while (auto ap = run.q_ap_in.get()) {
        run.q_dx.put({(*ap)->hostname + ".log", "<run hostname='" + (*ap)->hostname + "'>\n</run>\n\n"});
        run.q_ap_in.task_done();
      }
    });
    run.start_wlc_worker([&run] {
      while (auto c = run.q_wlc.get()) {
        for (int n = 0; n < 5; ++n) {
          auto ap = std::make_shared<marrik::Ap>(
              marrik::ApParams{.hostname = (*c)->hostname + "-ap" + std::to_string(n), .ipaddr = "127.0.0.1", .mode = "ssh"});
          run.q_ap_in.put(ap);
        }
        run.q_wlc.task_done();
      }
    });
  }
}

// A controller record of no generation: the workers here only read its name.
struct NamedController : marrik::Controller {
  explicit NamedController(std::string name) : Controller(std::move(name), "127.0.0.1") {}
};

std::shared_ptr<marrik::Controller> controller(const std::string& name) {
  return std::make_shared<NamedController>(name);
}

}  // namespace

TEST(RunDrain, DocumentsQueuedAtTheEndReachTheConsumerAndEveryThreadEnds) {
  Recorded rec;
  const std::size_t before = process_threads();
  std::vector<std::string> consumed;
  {
    kelvarro::Run run;
    run.start_export([&](const ExportItem& item) { consumed.push_back(item.first); }, rec.log);
    start_workers(run, 3);
    for (const char* name : {"north", "south"}) run.q_wlc.put(controller(name));
    run.drain(rec.log);
    EXPECT_EQ(run.threads(), 0u);
    // Joined, not merely idle: the kernel lists none of them any more.
    EXPECT_EQ(process_threads(), before);
    EXPECT_EQ(run.q_dx.unfinished(), 0u);
  }
  ASSERT_EQ(consumed.size(), 10u);
  std::sort(consumed.begin(), consumed.end());
  EXPECT_EQ(consumed.front(), "north-ap0.log");
  EXPECT_EQ(consumed.back(), "south-ap4.log");
  EXPECT_EQ(rec.lines,
            std::vector<std::string>{"INFO: WLC processing complete; waiting for AP data collection to complete"});
}

TEST(RunDrain, WithoutConsumerOrWithAFailingOneEveryDocumentIsMarkedDone) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing consumer" : "no consumer");
    Recorded rec;
    kelvarro::Run run;
    ExportConsumer consume;
    if (failing)
      consume = [](const ExportItem& item) {
        if (item.first == "b.log") throw std::runtime_error("broker went away");
      };
    run.start_export(consume, rec.log);
    for (const char* name : {"a.log", "b.log", "c.log"}) run.q_dx.put({name, "doc"});
    run.drain(rec.log);  // returns only once all three are done
    EXPECT_EQ(run.q_dx.unfinished(), 0u);
    std::vector<std::string> expected{"INFO: WLC processing complete; waiting for AP data collection to complete"};
    if (failing) expected.push_back("CRITICAL: Export of b.log failed: broker went away");
    // The export thread and the drain log concurrently: the order is not theirs to keep.
    std::sort(rec.lines.begin(), rec.lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rec.lines, expected);
  }
}

TEST(RunDrain, ARunStoppedEarlyStillEndsItsThreads) {
  // No drain: the destructor closes the queues in the run's order; the workers finish
  // what is queued (a controller's APs included) and return, the export thread takes
  // what they handed on, and every thread is joined.
  const std::size_t before = process_threads();
  std::vector<std::string> consumed;
  {
    Recorded rec;
    kelvarro::Run run;
    run.start_export([&](const ExportItem& item) { consumed.push_back(item.first); }, rec.log);
    start_workers(run, 2);
    run.q_wlc.put(controller("east"));
  }
  // The controller's APs were still worked, and their documents handed on.
  EXPECT_EQ(consumed.size(), 5u);
  EXPECT_EQ(process_threads(), before);
}
