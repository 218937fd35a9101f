// The run report; see run_report.hpp and docs/run-report.md.
#include "kelvarro/run_report.hpp"


#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "kelvarro/run_summary.hpp"
#include "base/secret_mask.hpp"
#include "kelvarro/command_line.hpp"
#include "kelvarro/durable_file.hpp"

namespace kelvarro {
namespace {

using nlohmann::ordered_json;

// Turns the settings, counters and device records of a run into one JSON document and installs it
// on disk. write_run_report() has run_report_json() build the text, which in turn calls
// settings_json() once and device_json() for each record. Error texts and keys pass through
// mask_secrets() before they enter the document. The ordered JSON type keeps insertion order, so
// fields appear in the order they are written here. A FileFailure during the install is logged and
// counted, not passed on to the caller.
std::string utc_text(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// An absent text becomes JSON null, which a reader can tell from an empty string.
ordered_json text_or_null(const base::Text& t) { return t ? ordered_json(*t) : ordered_json(nullptr); }

// The settings that shaped the run; never a credential.
ordered_json settings_json(const Settings& s, const std::vector<std::string>& only) {
  // The fields are picked by hand, so a new setting shows up in the report only when it is added
  // here. That is also what keeps the credentials out: check that a value is not one before adding
  // it.
  return ordered_json{{"wlc_type", s.wlc_type ? ordered_json(*s.wlc_type) : ordered_json(nullptr)},
                      {"concurrent_conn", s.concurrent_conn},
                      {"ap_timeout", s.ap_timeout},
                      {"device_deadline", s.device_deadline},
                      {"poller_enable", s.poller_enable},
                      {"event_enable", s.event_enable},
                      {"dfstrace_enable", s.dfstrace_enable},
                      {"wlc_config_backup", s.wlc_config_backup},
                      {"collect_ap_crash", s.collect_ap_crash},
                      {"collect_supp_bundle", s.collect_supp_bundle},
                      {"ap_fs_check", s.ap_fs_check},
                      {"ap_fs_recover", s.ap_fs_recover},
                      {"ap_cert_check", s.ap_cert_check},
                      {"ap_name_filter", text_or_null(s.ap_name_filter)},
                      {"transfer_mode", s.transfer_mode},
                      {"file_timestamp", s.file_timestamp},
                      {"poller_root", s.poller_root},
                      {"textfile_out", s.textfile_out},
                      {"dx_enable", s.dx_enable},
                      {"dx_srv_addr", s.dx_srv_addr},
                      {"dx_srv_port", s.dx_srv_port},
                      {"dx_queue", s.dx_queue},
                      {"ssh_host_key_policy", s.ssh_host_key_policy},
                      {"ssh_known_hosts", s.ssh_known_hosts},
                      {"only", only}};
}

ordered_json device_json(const DeviceRecord& d) {
  // Created as an object so that a device without rows gives {}; a default-constructed value would
  // print as null.
  ordered_json rows = ordered_json::object();
  for (const auto& [report, n] : d.report_rows) rows[report] = n;
  // Rounds to milliseconds: 12.34567 becomes 12345.67, rounds to 12346 and is stored as 12.346. A
  // record that was not closed has no duration and gives 0.0.
  const double seconds = d.seconds ? std::round(*d.seconds * 1000) / 1000 : 0.0;
  return ordered_json{{"name", d.name},
                      {"address", d.address},
                      {"kind", d.kind},
                      {"transport", d.transport},
                      {"outcome", d.failed ? "failed" : "ok"},
                      {"error", d.failed ? ordered_json(base::mask_secrets(d.error)) : ordered_json(nullptr)},
                      {"error_key", d.failed ? ordered_json(base::mask_secrets(d.error_key)) : ordered_json(nullptr)},
                      {"started", utc_text(d.started)},
                      {"seconds", seconds},
                      {"documents", d.documents},
                      {"report_rows", rows},
                      {"uploads", d.uploads}};
}

}  // namespace

std::string run_report_json(const RunReportInput& in) {
  // An explicit object again, so a run without errors reports {} and not null.
  ordered_json errors = ordered_json::object();
  for (const auto& [key, count] : in.error_stats.most_common()) errors[base::mask_secrets(key)] = count;
  ordered_json controllers = ordered_json::array(), aps = ordered_json::array();
  // Each device goes to exactly one of the two arrays, and keeps its relative order from
  // in.devices there.
  for (const DeviceRecord& d : in.devices) (d.controller ? controllers : aps).push_back(device_json(d));
  ordered_json report{{"program", "kelvarro"},
                      {"version", std::string(program_version)},
                      {"run_time", in.env.current_time_iso},
                      {"started", utc_text(in.started)},
                      {"ended", utc_text(in.ended)},
                      {"exit_status", in.exit_status},
                      {"interrupted", in.interrupted},
                      {"output_folder", in.env.outputpath},
                      {"settings", settings_json(in.settings, in.only)},
                      {"summary",
                       {{"total_aps", in.stats.get(kApTotCount)},
                        {"processed_aps", in.stats.get(kApProcCount)},
                        {"failed_aps", in.stats.get(kApFailCount)},
                        {"errors", errors}}},
                      {"controllers", controllers},
                      {"aps", aps}};
  // Indents by two and escapes non-ASCII characters. The replace handler matters because device
  // texts may hold bytes that are not valid UTF-8: they become U+FFFD, where the default handler
  // would throw and lose the whole report.
  return report.dump(2, ' ', true, ordered_json::error_handler_t::replace) + "\n";
}

void write_run_report(const std::string& path, const RunReportInput& in, Counter& error_stats, Logger& log) {
  try {
    // The text is complete before the handler below adds to error_stats, so a failed write is
    // counted in the summary but cannot appear in the report itself.
    install_durably(path, run_report_json(in));
  } catch (const FileFailure& e) {
    const std::string what = "Run report write error: " + path + ": " + e.what();
    log.error(what);
    error_stats.add(what);
    // Leaves here so that the success line below is not logged after a failure.
    return;
  }
  log.info("Run report written: " + path);
}

}  // namespace kelvarro
