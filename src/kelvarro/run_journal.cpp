// The record of each device of the run; see run_journal.hpp.
#include "kelvarro/run_journal.hpp"

#include <algorithm>

namespace kelvarro {
namespace {

// Keeps one record per device in a deque behind a single mutex and hands out the record's position
// as its handle. Records are only appended, so an index from open() keeps naming the same record.
// The notes and close() go through change(), which locks, checks the index and runs a small lambda
// on the record; records() and progress() take the same lock and return copies. A record counts as
// running until close() gives it seconds.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::size_t RunJournal::open(std::string name, std::string address, std::string kind, std::string transport,
                             bool controller, std::optional<std::chrono::system_clock::time_point> at) {
  std::lock_guard lock(mutex_);
  const std::size_t index = records_.size();
  DeviceRecord& r = records_.emplace_back();
  r.name = std::move(name);
  r.address = std::move(address);
  r.kind = std::move(kind);
  r.transport = std::move(transport);
  r.controller = controller;
  r.started = at.value_or(std::chrono::system_clock::now());
  // Durations are measured on the steady clock, so setting the system clock during the run does
  // not distort them. `at` moves only the wall-clock start.
  r.started_steady = std::chrono::steady_clock::now();
  return index;
}

void RunJournal::close(std::size_t index, std::optional<double> seconds) {
  change(index, [seconds](DeviceRecord& r) { r.seconds = seconds.value_or(seconds_since(r.started_steady)); });
}

template <typename Change>
void RunJournal::change(std::size_t index, Change change) {
  // The lambda runs with the mutex held, and the mutex is not recursive: a lambda that called
  // another locking member would deadlock. An index past the end drops the note silently.
  std::lock_guard lock(mutex_);
  if (index < records_.size()) change(records_[index]);
}

void RunJournal::set_kind(std::size_t index, const std::string& kind) {
  change(index, [&](DeviceRecord& r) { r.kind = kind; });
}

void RunJournal::failed(std::size_t index, const std::string& error, const std::string& key) {
  change(index, [&](DeviceRecord& r) {
    if (r.failed) return;
    r.failed = true;
    r.error = error;
    r.error_key = key;
  });
}

void RunJournal::document(std::size_t index, const std::string& path) {
  change(index, [&](DeviceRecord& r) { r.documents.push_back(path); });
}

void RunJournal::report_row(std::size_t index, const std::string& report) {
  change(index, [&](DeviceRecord& r) {
    auto it = std::find_if(r.report_rows.begin(), r.report_rows.end(), [&](const auto& e) { return e.first == report; });
    if (it == r.report_rows.end())
      r.report_rows.emplace_back(report, 1);
    else
      ++it->second;
  });
}

void RunJournal::upload(std::size_t index, const std::string& file) {
  change(index, [&](DeviceRecord& r) { r.uploads.push_back(file); });
}

std::vector<DeviceRecord> RunJournal::records() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

RunProgress RunJournal::progress() const {
  std::lock_guard lock(mutex_);
  RunProgress p;
  for (const DeviceRecord& r : records_) {
    const bool done = r.seconds.has_value();
    (r.controller ? (done ? p.controllers_done : p.controllers_running) : (done ? p.aps_done : p.aps_running))++;
    if (done && r.failed) ++p.failed;
    if (!done) {
      const double s = seconds_since(r.started_steady);
      // The first running device fills the empty optional; later ones replace it only when
      // strictly slower, so a tie keeps the earlier record.
      if (!p.slowest || s > p.slowest->second) p.slowest = std::make_pair(r.name, s);
    }
  }
  return p;
}

}  // namespace kelvarro
