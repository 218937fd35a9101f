// The run's CSV reports, each written row by row by its own writer thread (Run::
// start_writer) in the run's output folder: the MD5 report, the file-system report and
// the certificate report. Each maker creates its file with the header row at once (a
// CsvReport) and returns the writer's row function. A row that cannot be written is
// logged (once per report) and counted in the summary's errors; the run goes on.
#pragma once

#include <functional>

#include "kelvarro/cert_record.hpp"
#include "kelvarro/counter.hpp"
#include "kelvarro/fs_check_record.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/md5_row.hpp"
#include "kelvarro/run_environment.hpp"

namespace kelvarro {

// The report files of the run.
std::string md5_report_file(const RunEnvironment& env);
std::string fs_report_file(const RunEnvironment& env);
std::string cert_report_file(const RunEnvironment& env);

// "<time>_ap_md5.csv"; also adds every row's digest to `tally`.
std::function<void(const Md5Row&)> ap_md5_out(const RunEnvironment& env, Md5Tally& tally, Counter& error_stats,
                                              Logger& log);
// "<time>_ap_fs.csv".
std::function<void(const FsckResult&)> ap_check_fs_out(const RunEnvironment& env, Counter& error_stats, Logger& log);
// "<time>_ap_cert_check.csv".
std::function<void(const ApCertResult&)> ap_cert_check_out(const RunEnvironment& env, Counter& error_stats,
                                                           Logger& log);

}  // namespace kelvarro
