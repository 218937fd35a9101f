// The certificate report writer; see reports.hpp. One row per Vorsk AP whose
// certificate was read; the expiry as "YYYY-MM-DD HH:MM:SS", the days left signed.
#include "kelvarro/csv_report.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/reports.hpp"

namespace kelvarro {

std::string cert_report_file(const RunEnvironment& env) {
  return path_join({env.outputpath, env.current_time_str + "_ap_cert_check.csv"});
}

std::function<void(const ApCertResult&)> ap_cert_check_out(const RunEnvironment& env, Counter& error_stats,
                                                           Logger& log) {
  auto report =
      std::make_shared<CsvReport>(cert_report_file(env),
                                  std::vector<std::string>{"ap_name", "ap_model", "ap_cert_type", "ap_cert_subject",
                                                           "ap_cert_expire", "ap_cert_days_to_go"},
                                  error_stats, log);
  return [report](const ApCertResult& r) {
    report->write_row({r.ap_name, r.ap_model, csv_text(r.ap_cert_type), csv_text(r.ap_cert_subject),
                       r.ap_cert_expire ? r.ap_cert_expire->str() : "", csv_integer(r.ap_cert_days_to_go)});
  };
}

}  // namespace kelvarro
