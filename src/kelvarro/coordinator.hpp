// The coordinating run: instead of working on its devices itself, the run publishes
// one job per controller and per AP of its settings file, routed by the device's site,
// and takes the results from its own reply queue, replaying each job's first whole
// result into the run's sink, so that documents, reports, the MD5 tally, the journal
// and the summary come out as the run's own work would make them. Results of other
// runs and messages that are not results are logged and dropped; a job its workers
// dropped kJobDeliveries times, and one without a result when dist_deadline passes,
// count as failed. Jobs are signed with their site's key, and only results signed with
// the key of the site of the job they answer are kept: a job the run published, or an
// AP job that a listing of one of its controller jobs of the site gave. The run's
// known-hosts file is the one store of host keys: the jobs carry its keys, and the keys
// workers record on first contact come back with the results and are recorded there.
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

// The run's store of SSH host keys as its jobs carry it: the known-hosts file's text
// (none when keys are not checked or no file is there yet). Throws StartupError for a
// file that cannot be read.
std::string known_hosts_text(const RunSettings& settings);

// Publishes the jobs and takes the results until every job has one or has failed, the
// deadline passed, or the run was interrupted. Throws StartupError when the broker
// cannot be reached at the start (no job published, no device contacted).
void coordinate(const Settings& settings, const RunEnvironment& env, const Md5Database& md5_db,
                DeviceSelection& selection, ResultSink& sink, Logger& log, CoordinatorTiming timing = {});

}  // namespace kelvarro
