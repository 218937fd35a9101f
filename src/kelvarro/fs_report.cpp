// The file-system report writer; see reports.hpp. One row per checked AP, its columns
// in the report's order (not the record's build order).
#include "kelvarro/csv_report.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/reports.hpp"

namespace kelvarro {

// Names the report after the run's time string in its output folder, and hands out a function that
// turns one check record into one CSV row.
std::string fs_report_file(const RunEnvironment& env) {
  return path_join({env.outputpath, env.current_time_str + "_ap_fs.csv"});
}

std::function<void(const FsckResult&)> ap_check_fs_out(const RunEnvironment& env, Counter& error_stats, Logger& log) {
  // Held by shared_ptr because std::function copies its callable: the copies then write to one
  // report, which lives until the last of them is gone.
  auto report = std::make_shared<CsvReport>(
      fs_report_file(env),
      std::vector<std::string>{"ap_name", "ap_type", "ap_uptime", "ap_vorsk_ver", "fs_free_bytes", "flash_issue",
                               "fs_zero_size", "fsck_fail", "fsck_busy", "fsck_recovered", "fsck_attempts", "md5_fail",
                               "rcv_trigger"},
      error_stats, log);
  return [report](const FsckResult& r) {
    // Values match the headings above by position alone, so a column added, moved or removed must
    // change in both lists.
    report->write_row({r.ap_name, r.ap_type, csv_uptime(r.ap_uptime), csv_text(r.ap_vorsk_ver),
                       csv_integer(r.fs_free_bytes), csv_flag(r.flash_issue), csv_flag(r.fs_zero_size),
                       csv_flag(r.fsck_fail), csv_flag(r.fsck_busy), csv_flag(r.fsck_recovered),
                       csv_integer(r.fsck_attempts), csv_flag(r.md5_fail), csv_flag(r.rcv_trigger)});
  };
}

}  // namespace kelvarro
