// The run report: one JSON document about the whole run, for the scripts that watch
// the runs cron starts (layout in docs/run-report.md). Written when the run ends, to a
// temporary file that is then renamed, so a reader never sees half of one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kelvarro/counter.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/run_journal.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

struct RunReportInput {
  const Settings& settings;
  const RunEnvironment& env;
  const std::vector<DeviceRecord>& devices;
  const Counter& stats;
  const Counter& error_stats;
  std::chrono::system_clock::time_point started, ended;
  int exit_status;
  bool interrupted = false;  // stopped by SIGINT or SIGTERM before it ended
  std::vector<std::string> only = {};  // the --only patterns
};

// The report's text: indented JSON, ASCII only.
std::string run_report_json(const RunReportInput& in);

// Writes the report to `path`. A report that cannot be written is logged and counted
// in the summary's errors as "Run report write error: <path>: <reason>".
void write_run_report(const std::string& path, const RunReportInput& in, Counter& error_stats, Logger& log);

}  // namespace kelvarro
