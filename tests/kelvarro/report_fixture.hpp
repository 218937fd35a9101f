// What the report writer tests share: a run environment whose output folder is a
// fresh temporary folder, with the counters and logger a writer is made with.
#pragma once

#include <string>

#include "kelvarro/counter.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/run_environment.hpp"
#include "support/test_support.hpp"

namespace reporttest {

struct ReportFolder {
  explicit ReportFolder(const std::string& time_str) {
    env.outputpath = dir.path().string();
    env.current_time_str = time_str;
  }
  // A report of this run in the folder, by its name after the time text.
  std::string path(const std::string& suffix) const { return (dir / (env.current_time_str + suffix)).string(); }

  testsupport::TempDir dir;
  kelvarro::RunEnvironment env;
  kelvarro::Counter errors;
  kelvarro::Logger log;
};

}  // namespace reporttest
