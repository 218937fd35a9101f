// The MD5 report writer; see reports.hpp. Each row goes to "<time>_ap_md5.csv" and its
// digest into the run's tally, which the end of the run learns from. The tally is
// updated even when the row cannot be written, so the learning sees every reading.
#include <memory>

#include "kelvarro/csv_report.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/reports.hpp"

namespace kelvarro {

std::string md5_report_file(const RunEnvironment& env) {
  return path_join({env.outputpath, env.current_time_str + "_ap_md5.csv"});
}

std::function<void(const Md5Row&)> ap_md5_out(const RunEnvironment& env, Md5Tally& tally, Counter& error_stats,
                                              Logger& log) {
  auto report = std::make_shared<CsvReport>(
      md5_report_file(env),
      std::vector<std::string>{"ap_name", "ap_type", "ap_uptime", "filename", "md5_hash", "is_good", "is_zero_bytes",
                               "md5_error"},
      error_stats, log);
  return [report, &tally](const Md5Row& row) {
    report->write_row({row.ap_name, row.ap_type, csv_uptime(row.ap_uptime), row.filename, csv_text(row.md5_hash),
                       csv_flag(row.is_good), csv_flag(row.is_zero_bytes), csv_text(row.md5_error)});
    auto* digests = tally.counts.find(row.filename);
    if (!digests) digests = &tally.counts.set(row.filename, {});
    if (long* count = digests->find(row.md5_hash))
      ++*count;
    else
      digests->set(row.md5_hash, 1);
  };
}

}  // namespace kelvarro
