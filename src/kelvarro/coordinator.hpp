// The coordinating run: instead of working on its devices itself, the run publishes
// one job per controller and per AP of its settings file, routed by the device's site,
// and takes the results from its own reply queue, replaying each job's first whole
// result into the run's sink, so that documents, reports, the MD5 tally, the journal
// and the summary come out as the run's own work would make them. Results of other
// runs and messages that are not results are logged and dropped; a job its workers
// dropped kJobDeliveries times, and one without a result when dist_deadline passes,
// count as failed.
// Threading: run() keeps the calling thread (the run's main thread) and owns the
// broker connection; the sink it is given must be safe to use from it.
#pragma once

#include <memory>
#include <string>

#include "kelvarro/device_selection.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/result_sink.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

struct CoordinatorTiming {
  std::chrono::milliseconds call_limit{10'000};  // each broker call
  std::chrono::milliseconds poll{200};           // a wait for the next message
};

// The run's name on the broker: its time text, the host and the process.
std::string make_run_id(const RunEnvironment& env);

// Publishes the jobs and takes the results until every job has one or has failed, the
// deadline passed, or the run was interrupted. Throws StartupError when the broker
// cannot be reached at the start (no job published, no device contacted).
void coordinate(const Settings& settings, const RunEnvironment& env, const Md5Database& md5_db,
                DeviceSelection& selection, ResultSink& sink, Logger& log, CoordinatorTiming timing = {});

}  // namespace kelvarro
