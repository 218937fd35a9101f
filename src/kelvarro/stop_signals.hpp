// The operator's stop signals, SIGINT and SIGTERM, taken on one thread of their own.
// Both are blocked in the thread that builds a StopSignals, before any other thread
// exists, so every thread started later inherits the block and no signal handler ever
// runs: the watcher thread takes them with sigtimedwait and does its work as ordinary
// code.
//
// Until the run arms it, a signal ends the process as it always would (start-up, a
// password prompt). Once armed, the first signal calls the armed action (the run stops
// gently and ends normally); a second one ends the process at once, by the signal.
// Threading: construction, arm and destruction belong to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kelvarro {

class StopSignals {
 public:
  StopSignals();
  // Ends the watcher thread; the signals stay blocked, so one that comes while the
  // process ends is lost rather than cutting the end short.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on the first signal calls `on_stop` (on the watcher thread, once). Waits
  // for an earlier action that is running to return.
  void arm(std::function<void()> on_stop);

 private:
  void watch(std::stop_token stop);

  std::mutex mutex_;
  std::function<void()> on_stop_;
  bool stopping_ = false;
  std::jthread watcher_;
};

}  // namespace kelvarro
