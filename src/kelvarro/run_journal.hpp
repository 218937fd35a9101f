// What happened to each device of the run, for the run report and the progress line:
// the device, how it was reached, when its work began and ended, whether it failed
// (with the error text and the summary key it was counted under), and what the run
// wrote for it (documents, report rows, files the device uploaded).
//
// A worker opens a device's record for the time it works on that device; the stages
// it calls add to "the current device" of their thread, so they need no handle passed
// down. Notes made on a thread with no open record go nowhere.
// Threading: every member may be used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarro {

struct DeviceRecord {
  std::string name, address, kind, transport;
  bool controller = false;
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::time_point started_steady;
  std::optional<double> seconds;  // set once the work on the device has ended
  bool failed = false;
  std::string error, error_key;
  std::vector<std::string> documents;
  std::vector<std::pair<std::string, long>> report_rows;  // report file -> rows, first-seen order
  std::vector<std::string> uploads;
};

// A moment of the run, for the progress line.
struct RunProgress {
  long controllers_done = 0, controllers_running = 0;
  long aps_done = 0, aps_running = 0;
  long failed = 0;
  std::optional<std::pair<std::string, double>> slowest;  // device still running, seconds so far
};

class RunJournal {
 public:
  // The record of one device, open on the calling thread until it is dropped.
  class Scope {
   public:
    Scope(RunJournal& journal, std::size_t index);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunJournal& journal_;
    std::size_t index_;
    // The thread's open record before this one.
    RunJournal* outer_journal_;
    std::size_t outer_index_;
  };

  Scope open(std::string name, std::string address, std::string kind, std::string transport, bool controller);

  // Notes on the calling thread's open record. A device that fails more than once
  // (a document it could not write, then a lost connection) keeps its first failure:
  // every one is in the summary's errors.
  static void set_kind(const std::string& kind);
  static void failed(const std::string& error, const std::string& key);
  static void document(const std::string& path);
  static void report_row(const std::string& report);
  static void upload(const std::string& file);

  std::vector<DeviceRecord> records() const;
  RunProgress progress() const;

 private:
  template <typename Change>
  static void change_current(Change change);

  mutable std::mutex mutex_;
  std::deque<DeviceRecord> records_;
};

}  // namespace kelvarro
