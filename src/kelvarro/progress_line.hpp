// The progress line: on a terminal, one line on standard error that a thread of its
// own rewrites in place twice a second while the run goes on: controllers done of
// all, APs done of those learned so far (each with those being worked on), failed
// devices, time elapsed and an estimate of the time left, and the device that has
// taken longest of those still running. It is the console writer's status line, so
// lines printed meanwhile appear above it; it is cleared when the line stops, before
// the summary is printed.
// Threading: started and stopped by the thread that runs the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kelvarro/run_journal.hpp"

namespace kelvarro {

struct ProgressCounts {
  long controllers = 0;  // in the run
  long aps_learned = 0;  // queued so far
};

// The line's text for one moment (without the terminal's control characters).
std::string progress_text(const RunProgress& p, const ProgressCounts& counts, std::chrono::seconds elapsed);

class ProgressLine {
 public:
  // `fd` is the terminal's descriptor; `counts` is asked at every update.
  ProgressLine(const RunJournal& journal, std::function<ProgressCounts()> counts, int fd = 2);
  ~ProgressLine();  // stops
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the updates and clears the line.
  void stop();

  // Whether a progress line belongs on `fd`: a terminal, and nothing else writing to it.
  static bool wanted(int fd, bool asked, bool console_logging);

 private:
  void run();
  void draw(const std::string& text);

  const RunJournal& journal_;
  std::function<ProgressCounts()> counts_;
  int fd_;
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelvarro
