// A result sink that keeps everything it is given, for tests of the work on devices
// that look at the results themselves rather than at files and queues. Header only:
// the test programs that use it link the poller's library.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kelvarro/result_sink.hpp"

namespace testsupport {

class RecordingSink : public kelvarro::ResultSink {
 public:
  struct Device {
    kelvarro::DeviceStarted started;
    std::string kind;
    bool ended = false;
    std::optional<double> seconds;  // as the work's end gave it
    std::vector<std::pair<std::string, std::string>> failures;  // error, key
    std::vector<std::string> uploads;
    std::vector<kelvarro::PollDocument> documents;
    std::vector<kelvarro::Md5Row> md5_rows;
    std::vector<kelvarro::FsckResult> fs_rows;
    std::vector<kelvarro::ApCertResult> cert_rows;

    bool operator==(const Device&) const = default;
  };

  kelvarro::DeviceId device_started(kelvarro::DeviceStarted d) override {
    std::lock_guard lock(mutex_);
    Device& device = devices.emplace_back();
    device.kind = d.kind;
    device.started = std::move(d);
    return devices.size() - 1;
  }
  void device_ended(kelvarro::DeviceId id, std::optional<double> seconds = std::nullopt) override {
    at(id).ended = true;
    at(id).seconds = seconds;
  }
  void device_kind(kelvarro::DeviceId id, std::string kind) override { at(id).kind = kind; }
  void device_failed(kelvarro::DeviceId id, std::string error, std::string key) override {
    at(id).failures.emplace_back(error, key);
  }
  void upload(kelvarro::DeviceId id, std::string remote) override { at(id).uploads.push_back(remote); }
  void document(kelvarro::DeviceId id, const kelvarro::PollDocument& d) override { at(id).documents.push_back(d); }
  void md5_row(kelvarro::DeviceId id, kelvarro::Md5Row row) override { at(id).md5_rows.push_back(row); }
  void fs_row(kelvarro::DeviceId id, kelvarro::FsckResult row) override { at(id).fs_rows.push_back(row); }
  void cert_row(kelvarro::DeviceId id, kelvarro::ApCertResult row) override { at(id).cert_rows.push_back(row); }
  void count(std::string_view key, std::int64_t n) override {
    std::lock_guard lock(mutex_);
    counts[std::string(key)] += n;
  }
  void error(std::string_view key, std::int64_t n) override {
    std::lock_guard lock(mutex_);
    errors[std::string(key)] += n;
  }
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override {
    std::lock_guard lock(mutex_);
    learned.push_back(ap);
  }

  // Read once the work is done.
  std::vector<Device> devices;
  // The devices without the times their work was given (when it began, how long it
  // took), which only a replayed result has.
  std::vector<Device> untimed_devices() const {
    std::vector<Device> out = devices;
    for (Device& d : out) {
      d.started.at.reset();
      d.seconds.reset();
    }
    return out;
  }
  std::map<std::string, std::int64_t> counts, errors;
  std::vector<std::shared_ptr<marrik::Ap>> learned;

 private:
  Device& at(kelvarro::DeviceId id) {
    std::lock_guard lock(mutex_);
    return devices.at(id);
  }
  std::mutex mutex_;
};

}  // namespace testsupport
