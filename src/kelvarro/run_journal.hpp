// What happened to each device of the run, for the run report and the progress line:
// the device, how it was reached, when its work began and ended, whether it failed
// (with the error text and the summary key it was counted under), and what the run
// wrote for it (documents, report rows, files the device uploaded).
//
// The run's local result sink opens a device's record when the work on that device
// begins and closes it when the work ends; every note names the record by the index
// open() returned.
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
  // A new record, started now; its index names it in the notes.
  // `at`: when the work began, where it was done elsewhere; now when absent.
  std::size_t open(std::string name, std::string address, std::string kind, std::string transport, bool controller,
                   std::optional<std::chrono::system_clock::time_point> at = std::nullopt);
  // The work on the device ended now.
  // `seconds`: how long the work took, where it was done elsewhere; the time since
  // open() when absent.
  void close(std::size_t index, std::optional<double> seconds = std::nullopt);

  // Notes on an open record. A device that fails more than once (a document it could
  // not write, then a lost connection) keeps its first failure: every one is in the
  // summary's errors.
  void set_kind(std::size_t index, const std::string& kind);
  void failed(std::size_t index, const std::string& error, const std::string& key);
  void document(std::size_t index, const std::string& path);
  void report_row(std::size_t index, const std::string& report);
  void upload(std::size_t index, const std::string& file);

  std::vector<DeviceRecord> records() const;
  RunProgress progress() const;

 private:
  template <typename Change>
  void change(std::size_t index, Change change);

  mutable std::mutex mutex_;
  std::deque<DeviceRecord> records_;
};

}  // namespace kelvarro
