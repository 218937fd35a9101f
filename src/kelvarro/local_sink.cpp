// The run's local result sink; see local_sink.hpp.
#include "kelvarro/local_sink.hpp"

#include "kelvarro/document_file.hpp"
#include "kelvarro/reports.hpp"
#include "kelvarro/run_summary.hpp"

namespace kelvarro {

DeviceId LocalSink::device_started(DeviceStarted d) {
  return journal_.open(std::move(d.name), std::move(d.address), std::move(d.kind), std::move(d.transport),
                       d.controller, d.at);
}

void LocalSink::device_ended(DeviceId device, std::optional<double> seconds) { journal_.close(device, seconds); }

void LocalSink::device_kind(DeviceId device, std::string kind) { journal_.set_kind(device, kind); }

void LocalSink::device_failed(DeviceId device, std::string error, std::string key) {
  journal_.failed(device, error, key);
}

void LocalSink::upload(DeviceId device, std::string remote_name) { journal_.upload(device, remote_name); }

void LocalSink::document(DeviceId device, const PollDocument& d) {
  // A file that cannot be written costs the file only: the poll itself succeeded, and
  // the export still gets the document. The device's record shows the failure, so a
  // report never calls a device ok whose document is missing.
  if (output_.textfile_out) {
    try {
      if (output_.file_timestamp)
        write_document_aside(d.path, d.text);
      else
        append_document(d.path, d.text);
      journal_.document(device, d.path);
    } catch (const DocumentWriteError& e) {
      const std::string what = "Output write error: " + e.path() + ": " + e.reason();
      log_.critical(d.log_prefix + what);
      work_.error_stats.add(what);
      journal_.failed(device, what, what);
    }
  }
  if (output_.dx_enable) work_.q_dx.put({d.path, d.text});
}

void LocalSink::md5_row(DeviceId device, Md5Row row) {
  work_.q_ap_out.put(std::move(row));
  journal_.report_row(device, md5_report_file(env_));
}

void LocalSink::fs_row(DeviceId device, FsckResult row) {
  work_.q_ap_fs_out.put(std::move(row));
  journal_.report_row(device, fs_report_file(env_));
}

void LocalSink::cert_row(DeviceId device, ApCertResult row) {
  journal_.report_row(device, cert_report_file(env_));
  work_.q_ap_cert_out.put(std::move(row));
}

void LocalSink::count(std::string_view key, std::int64_t n) { work_.stats.add(std::string(key), n); }

void LocalSink::error(std::string_view key, std::int64_t n) { work_.error_stats.add(std::string(key), n); }

void LocalSink::ap_learned(std::shared_ptr<marrik::Ap> ap) {
  work_.q_ap_in.put(std::move(ap));
  work_.stats.add(kApProcCount);
}

}  // namespace kelvarro
