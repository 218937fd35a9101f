// The run's shared parts: the queues through which its threads cooperate, the two run
// counters, and every thread it starts. The run drains in the order of its waits:
// each queue is worked off and then closed, which ends the loops of its consumers, and
// once all are closed the threads are joined, so nothing is left running, and no
// report or export is cut short, when the run is over.
// Threading: queues and counters may be used from any thread; start, start_export,
// drain and the destructor belong to the thread that owns the run (the main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvarro/cert_record.hpp"
#include "kelvarro/counter.hpp"
#include "kelvarro/fs_check_record.hpp"
#include "kelvarro/joinable_queue.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/md5_row.hpp"
#include "marrik/ap.hpp"
#include "marrik/controller.hpp"

namespace kelvarro {

// An export item: the poll document's file path and its whole text.
using ExportItem = std::pair<std::string, std::string>;

// Takes one poll document off the export queue; the export of documents plugs in here.
using ExportConsumer = std::function<void(const ExportItem&)>;

class Run {
 public:
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Joins the threads still running: after drain() there are none; when the run
  // stopped early, the workers first finish what is still queued, then the export
  // thread what they handed on.
  ~Run();

  JoinableQueue<std::shared_ptr<marrik::Controller>> q_wlc;
  JoinableQueue<std::shared_ptr<marrik::Ap>> q_ap_in;
  // The report writers' queues, fed by the AP workers' flash and certificate checks.
  JoinableQueue<Md5Row> q_ap_out;
  JoinableQueue<FsckResult> q_ap_fs_out;
  JoinableQueue<ApCertResult> q_ap_cert_out;
  JoinableQueue<ExportItem> q_dx;
  Counter stats;
  Counter error_stats;

  // Start the workers: bodies that take from q_wlc (controller workers) or q_ap_in
  // (AP workers) and return once their queue is closed and empty.
  void start_wlc_worker(std::function<void()> body);
  void start_ap_worker(std::function<void()> body);

  // Starts a report writer: one thread that hands each row of `queue` (one of the three
  // writer queues) to `write` in queue order and marks it done whatever happens to it.
  // `write` handles the failures it expects itself; anything it lets through is logged
  // and costs that row only.
  template <typename Row>
  void start_writer(JoinableQueue<Row>& queue, std::function<void(const Row&)> write, Logger& log) {
    writers_.emplace_back([&queue, write = std::move(write), &log] {
      while (auto row = queue.get()) {
        try {
          write(*row);
        } catch (const std::exception& e) {
          log.error(std::string("Report writer: ") + e.what());
        }
        queue.task_done();
      }
    });
  }

  // Starts the export thread: it hands every document of q_dx to `consume` (without
  // one the document is dropped) and marks it done whatever happens to it; a failed
  // hand-over is logged and costs that document only.
  void start_export(ExportConsumer consume, Logger& log);

  // The waits of the run, in order: q_wlc, then (after logging that the controllers
  // are done) q_ap_in, then q_ap_out, q_ap_fs_out and q_ap_cert_out, then q_dx. Each queue is closed once it is worked off and its
  // consumers joined before the next wait; its producers are done by then, so nothing
  // is put on a closed queue.
  void drain(Logger& log);

  // Threads started and not yet joined.
  std::size_t threads() const {
    return wlc_workers_.size() + ap_workers_.size() + writers_.size() + consumers_.size();
  }

 private:
  // Closes the queues and joins their consumers in the run's order. Threads still
  // working finish what is queued first.
  void stop();
  // Closes the three writer queues and joins the writers.
  void close_writers();

  std::vector<std::jthread> wlc_workers_;
  std::vector<std::jthread> ap_workers_;
  std::vector<std::jthread> writers_;    // the report writers
  std::vector<std::jthread> consumers_;  // the export thread
};

}  // namespace kelvarro
