// Where the work on a device sends everything it produces. A stage never writes a
// file, touches a queue or a counter of the run itself: it hands each result to the
// sink of its context, and the sink decides what becomes of it (the run's local sink
// writes documents and feeds the report writers; a test's sink records them). Every
// result is a plain value, with nothing in it that points into the run.
//
// A device's results carry its DeviceId, which the sink gave out when the work on that
// device began; the work ends with device_ended for the same id.
// Threading: every member may be called from any worker thread at the same time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarro/cert_record.hpp"
#include "kelvarro/fs_check_record.hpp"
#include "kelvarro/md5_row.hpp"
#include "marrik/ap.hpp"

namespace kelvarro {

// A device of the run, as its sink knows it.
using DeviceId = std::size_t;

// The device whose work begins: how it is named and reached. `at` is when the work
// began where it was done elsewhere (a worker's job); the sink takes the time it is told
// when it is absent.
struct DeviceStarted {
  std::string name{}, address{}, kind{}, transport{};
  bool controller = false;
  std::optional<std::chrono::system_clock::time_point> at{};

  bool operator==(const DeviceStarted&) const = default;
};

// A poll document: its whole text and the file it belongs in (the export names it by
// that path even when no file is written). `log_prefix` holds the device columns that
// begin a log line about it.
struct PollDocument {
  std::string path{};
  std::string text{};
  std::string log_prefix{};

  bool operator==(const PollDocument&) const = default;
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;

  // The device's record in the run: opened at the start of its work, closed at its end.
  virtual DeviceId device_started(DeviceStarted device) = 0;
  // `seconds`: how long the work took, where it was done elsewhere.
  virtual void device_ended(DeviceId device, std::optional<double> seconds = std::nullopt) = 0;
  // What the device turned out to be (an AP's type word once its session read it).
  virtual void device_kind(DeviceId device, std::string kind) = 0;
  // The device failed: the error text and the summary key it was counted under. A
  // device keeps its first failure.
  virtual void device_failed(DeviceId device, std::string error, std::string key) = 0;
  // A file the device uploaded to the transfer server (its name there).
  virtual void upload(DeviceId device, std::string remote_name) = 0;

  virtual void document(DeviceId device, const PollDocument& document) = 0;
  // Report rows: an MD5 reading (also the run's observation of that digest), a flash
  // check, a certificate.
  virtual void md5_row(DeviceId device, Md5Row row) = 0;
  virtual void fs_row(DeviceId device, FsckResult row) = 0;
  virtual void cert_row(DeviceId device, ApCertResult row) = 0;

  // The run's counters: a summary count, and an error line of the summary.
  virtual void count(std::string_view key, std::int64_t n = 1) = 0;
  virtual void error(std::string_view key, std::int64_t n = 1) = 0;

  // An AP a controller listed, for the run to work on.
  virtual void ap_learned(std::shared_ptr<marrik::Ap> ap) = 0;
};

// The device's record for the time a worker works on it: device_started when made,
// device_ended when dropped, however the work ends.
class DeviceScope {
 public:
  DeviceScope(ResultSink& sink, DeviceStarted device) : sink_(sink), id_(sink.device_started(std::move(device))) {}
  ~DeviceScope() { sink_.device_ended(id_); }
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;
  DeviceId id() const { return id_; }

 private:
  ResultSink& sink_;
  DeviceId id_;
};

}  // namespace kelvarro
