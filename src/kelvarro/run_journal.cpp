// The record of each device of the run; see run_journal.hpp.
#include "kelvarro/run_journal.hpp"

#include <algorithm>

namespace kelvarro {
namespace {

// The record the calling thread works on.
thread_local RunJournal* current_journal = nullptr;
thread_local std::size_t current_index = 0;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

RunJournal::Scope::Scope(RunJournal& journal, std::size_t index)
    : journal_(journal), index_(index), outer_journal_(current_journal), outer_index_(current_index) {
  current_journal = &journal_;
  current_index = index_;
}

RunJournal::Scope::~Scope() {
  {
    std::lock_guard lock(journal_.mutex_);
    DeviceRecord& r = journal_.records_[index_];
    r.seconds = seconds_since(r.started_steady);
  }
  current_journal = outer_journal_;
  current_index = outer_index_;
}

RunJournal::Scope RunJournal::open(std::string name, std::string address, std::string kind, std::string transport,
                                   bool controller) {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    index = records_.size();
    DeviceRecord& r = records_.emplace_back();
    r.name = std::move(name);
    r.address = std::move(address);
    r.kind = std::move(kind);
    r.transport = std::move(transport);
    r.controller = controller;
    r.started = std::chrono::system_clock::now();
    r.started_steady = std::chrono::steady_clock::now();
  }
  return Scope(*this, index);
}

template <typename Change>
void RunJournal::change_current(Change change) {
  if (!current_journal) return;
  std::lock_guard lock(current_journal->mutex_);
  change(current_journal->records_[current_index]);
}

void RunJournal::set_kind(const std::string& kind) {
  change_current([&](DeviceRecord& r) { r.kind = kind; });
}

void RunJournal::failed(const std::string& error, const std::string& key) {
  change_current([&](DeviceRecord& r) {
    if (r.failed) return;
    r.failed = true;
    r.error = error;
    r.error_key = key;
  });
}

void RunJournal::document(const std::string& path) {
  change_current([&](DeviceRecord& r) { r.documents.push_back(path); });
}

void RunJournal::report_row(const std::string& report) {
  change_current([&](DeviceRecord& r) {
    auto it = std::find_if(r.report_rows.begin(), r.report_rows.end(), [&](const auto& e) { return e.first == report; });
    if (it == r.report_rows.end())
      r.report_rows.emplace_back(report, 1);
    else
      ++it->second;
  });
}

void RunJournal::upload(const std::string& file) {
  change_current([&](DeviceRecord& r) { r.uploads.push_back(file); });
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
      if (!p.slowest || s > p.slowest->second) p.slowest = std::make_pair(r.name, s);
    }
  }
  return p;
}

}  // namespace kelvarro
