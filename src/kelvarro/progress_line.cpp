// The progress line; see progress_line.hpp.
#include "kelvarro/progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "base/console_writer.hpp"
#include "base/text.hpp"

namespace kelvarro {
namespace {

// Picks the form by length: 3599 seconds give "59:59", and 3600 give "1:00:00". In the long form,
// seconds / 60 % 60 drops the whole hours from the minutes, so 3725 gives "1:02:05".
std::string clock_text(long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

// "3/10", with " (2 running)" while any are being worked on.
std::string tally(long done, long of, long running) {
  std::string text = std::to_string(done) + "/" + std::to_string(of);
  if (running > 0) text += " (" + std::to_string(running) + " running)";
  return text;
}

}  // namespace

std::string progress_text(const RunProgress& p, const ProgressCounts& counts, std::chrono::seconds elapsed) {
  std::string text = "controllers " + tally(p.controllers_done, counts.controllers, p.controllers_running) +
                     "  APs " + tally(p.aps_done, counts.aps_learned, p.aps_running) + "  failed " +
                     std::to_string(p.failed) + "  " + clock_text(long(elapsed.count())) + " elapsed";
  // The time left, from the pace of the APs done so far; none until there is a pace.
  const long left_aps = counts.aps_learned - p.aps_done;
  // Both counts must be above zero, which also keeps the division below from dividing by zero.
  // With 10 of 30 learned APs done after 60 seconds, 20 are left at 6 seconds each, so ", ~02:00
  // left" is added. The estimate grows when more APs are learned.
  if (p.aps_done > 0 && left_aps > 0)
    text += ", ~" + clock_text(long(double(elapsed.count()) / double(p.aps_done) * double(left_aps))) + " left";
  if (p.slowest) text += "  slowest: " + p.slowest->first + " " + std::to_string(long(p.slowest->second)) + " s";
  return text;
}

bool ProgressLine::wanted(int fd, bool asked, bool console_logging) {
  return asked && !console_logging && ::isatty(fd) == 1;
}

ProgressLine::ProgressLine(const RunJournal& journal, std::function<ProgressCounts()> counts, int fd)
    : journal_(journal), counts_(std::move(counts)), fd_(fd), started_(std::chrono::steady_clock::now()) {
  // Started in the body, once the members that run() reads are initialised.
  thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() { stop(); }

// May be called more than once, since the destructor calls it too: a later call finds stopping_
// set and returns. The lock is released before the join because run() needs the mutex to wake and
// see the flag; joining while holding it would deadlock.
void ProgressLine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Cleared only after the join, so no late draw can put the line back.
  base::console_writer().clear_status();
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    draw(progress_text(journal_.progress(), counts_(), elapsed));
    // Releases the mutex while waiting, which lets stop() set the flag, and its notify ends the
    // wait early. A spurious wake-up only redraws sooner.
    wake_.wait_for(lock, std::chrono::milliseconds(500));
  }
}

void ProgressLine::draw(const std::string& text) {
  // Cut to the terminal's width, so the line never wraps and "\r" keeps rewriting it.
  std::string line = base::replace_control_chars(text);
  winsize ws{};
  // Keeps one column free: at 80 columns, a line of 80 or more bytes is cut to 79. If the width
  // cannot be read, the line stays uncut.
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col) line.resize(ws.ws_col - 1);
  base::console_writer().show_status(fd_, line);
}

}  // namespace kelvarro
