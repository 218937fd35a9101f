// The results of the work on a device as messages that can leave the process: every
// call of a result sink becomes one self-contained JSON text, and the texts, replayed in
// their order into another sink, make the same calls there. This is how the work done
// in one process reaches the sink of another: a MessageSink on the side that works on
// the device, a ResultReplay on the side that keeps the results.
//
// No message holds a password: an AP a controller listed travels with its name,
// addresses, transport and model only, and the side that works on it supplies the
// credentials.
// Threading: a MessageSink may be called from any thread (it emits each message from
// the calling thread); a ResultReplay belongs to one thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "kelvarro/result_sink.hpp"

namespace kelvarro {

// A message that is not a result: not JSON, an unknown kind, a field missing or of the
// wrong type, or a device it names that was never started.
class ResultMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MessageSink : public ResultSink {
 public:
  using Emit = std::function<void(std::string message)>;
  explicit MessageSink(Emit emit) : emit_(std::move(emit)) {}

  DeviceId device_started(DeviceStarted device) override;
  void device_ended(DeviceId device, std::optional<double> seconds = std::nullopt) override;
  void device_kind(DeviceId device, std::string kind) override;
  void device_failed(DeviceId device, std::string error, std::string key) override;
  void upload(DeviceId device, std::string remote_name) override;
  void document(DeviceId device, const PollDocument& document) override;
  void md5_row(DeviceId device, Md5Row row) override;
  void fs_row(DeviceId device, FsckResult row) override;
  void cert_row(DeviceId device, ApCertResult row) override;
  void count(std::string_view key, std::int64_t n = 1) override;
  void error(std::string_view key, std::int64_t n = 1) override;
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override;

 private:
  Emit emit_;
  std::mutex mutex_;
  DeviceId next_ = 0;
  // When the work on each open device began: its time is measured here.
  std::map<DeviceId, std::chrono::steady_clock::time_point> started_;
};

// Replays the messages of one MessageSink into `into`; the devices it started are
// started there again, under the ids that sink gives out.
class ResultReplay {
 public:
  explicit ResultReplay(ResultSink& into) : into_(into) {}
  // Makes the call the message stands for. Throws ResultMessageError, having called
  // nothing, for a message that is not a result.
  void apply(const std::string& message);
  void apply(const nlohmann::json& message);

 private:
  ResultSink& into_;
  std::map<std::uint64_t, DeviceId> devices_;  // the sender's id -> ours
};

// The whole result of one job: every message its work gave, in order, as one message,
// so that a job's result arrives whole or not at all.
struct JobResult {
  std::string run_id;
  std::string job_id;
  std::string site;
  std::string device;  // as error lines name it
  bool ap = false;
  std::vector<std::string> messages;  // each a result message (a JSON object)
  // The SSH host keys its connections recorded on first contact, for the run's store:
  // known-hosts names ("host" or "[host]:port"), key types and keys.
  struct HostKey {
    std::string name, type, base64;
    bool operator==(const HostKey&) const = default;
  };
  std::vector<HostKey> host_keys;
};

std::string encode_job_result(const JobResult& result);
// The result's fields, and its messages unread in `messages` (as JSON, ready for
// ResultReplay). Throws ResultMessageError for what is not a job's result.
JobResult decode_job_result(const std::string& text, nlohmann::json& messages);

// What a controller's listing gave so far: the jobs made of the APs it listed, said to
// the run before the jobs go out, so that the run keeps the results of those APs, and
// of no AP the listing did not give, as they come.
struct ListingNotice {
  std::string run_id;
  std::string job_id;  // the controller's job
  std::string site;
  std::vector<std::string> ap_jobs;  // their job ids
};

std::string encode_listing_notice(const ListingNotice& notice);
// Throws ResultMessageError for what is not such a notice.
ListingNotice decode_listing_notice(const std::string& text);

}  // namespace kelvarro
