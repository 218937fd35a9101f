// The run's queues, counters and threads; see run.hpp.
#include "kelvarro/run.hpp"

namespace kelvarro {
namespace {

// Closes the queue and joins its consumers: they take what is left, then return.
template <typename T>
void close_and_join(JoinableQueue<T>& q, std::vector<std::jthread>& consumers) {
  q.close();
  consumers.clear();  // each std::jthread joins as it goes
}

}  // namespace

Run::~Run() { stop(); }

void Run::start_wlc_worker(std::function<void()> body) { wlc_workers_.emplace_back(std::move(body)); }

void Run::start_ap_worker(std::function<void()> body) { ap_workers_.emplace_back(std::move(body)); }

void Run::start_export(ExportConsumer consume, Logger& log) {
  consumers_.emplace_back([this, consume = std::move(consume), &log] {
    while (auto item = q_dx.get()) {
      if (consume) {
        try {
          consume(*item);
        } catch (const std::exception& e) {
          log.critical("Export of " + item->first + " failed: " + e.what());
        }
      }
      q_dx.task_done();
    }
  });
}

void Run::drain(Logger& log) {
  q_wlc.join();
  close_and_join(q_wlc, wlc_workers_);
  // Every controller worker has put all of its APs on q_ap_in by now.
  log.info("WLC processing complete; waiting for AP data collection to complete");
  q_ap_in.join();
  close_and_join(q_ap_in, ap_workers_);
  // The report writers' queues, each in its turn; every writer has then written its
  // last row, before the export.
  q_ap_out.join();
  q_ap_fs_out.join();
  q_ap_cert_out.join();
  close_writers();
  q_dx.join();
  close_and_join(q_dx, consumers_);
}

void Run::close_writers() {
  q_ap_out.close();
  q_ap_fs_out.close();
  q_ap_cert_out.close();
  writers_.clear();
}

void Run::stop() {
  close_and_join(q_wlc, wlc_workers_);
  close_and_join(q_ap_in, ap_workers_);
  close_writers();
  close_and_join(q_dx, consumers_);
}

}  // namespace kelvarro
