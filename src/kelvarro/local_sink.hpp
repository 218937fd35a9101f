// The result sink of a run in this process: documents are written to their files
// (and queued for the export), report rows go to the report writers' queues, counts to
// the run's counters, learned APs to the AP queue, and every device's notes to the
// run's journal. It does what the stages did before they had a sink, in the same order.
// Threading: used by every worker thread at once; what it feeds is thread-safe.
#pragma once

#include "kelvarro/logger.hpp"
#include "kelvarro/result_sink.hpp"
#include "kelvarro/run.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/run_journal.hpp"

namespace kelvarro {

// What becomes of a poll document.
struct DocumentOutput {
  bool textfile_out = true;     // written to its file
  bool file_timestamp = false;  // one file per run (written aside, then renamed) instead of daily appends
  bool dx_enable = false;       // queued for the export
};

class LocalSink : public ResultSink {
 public:
  LocalSink(Run& work, RunJournal& journal, DocumentOutput output, const RunEnvironment& env, Logger& log)
      : work_(work), journal_(journal), output_(output), env_(env), log_(log) {}

  DeviceId device_started(DeviceStarted device) override;
  void device_ended(DeviceId device, std::optional<double> seconds = std::nullopt) override;
  void device_kind(DeviceId device, std::string kind) override;
  void device_failed(DeviceId device, std::string error, std::string key) override;
  void upload(DeviceId device, std::string remote_name) override;
  // Writes the document (a failed write is logged, counted as an output write error
  // and fails the device's record) and queues it for the export, written or not.
  void document(DeviceId device, const PollDocument& document) override;
  void md5_row(DeviceId device, Md5Row row) override;
  void fs_row(DeviceId device, FsckResult row) override;
  void cert_row(DeviceId device, ApCertResult row) override;
  void count(std::string_view key, std::int64_t n = 1) override;
  void error(std::string_view key, std::int64_t n = 1) override;
  // Queued for the AP workers and counted as an AP of the run.
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override;

 private:
  Run& work_;
  RunJournal& journal_;
  DocumentOutput output_;
  const RunEnvironment& env_;
  Logger& log_;
};

}  // namespace kelvarro
