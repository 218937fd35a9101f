// The worker service (`kelvarro --worker`): takes the jobs of the sites it serves off
// the broker, does each with its own credentials (job_work.hpp), and sends each job's
// whole result to the reply queue the job names; a controller's listing becomes jobs
// for its APs on the same site. A job is acknowledged only once the broker has
// confirmed everything it produced, so a worker that dies leaves its jobs to be handed
// out again, and the run that published them keeps the first result of each.
//
// One thread owns the broker connection (consuming, publishing, acknowledging);
// concurrent_conn threads do the jobs, at most as many as the prefetch count lets the
// broker hand out. A lost connection is opened again with growing pauses (1 s doubling
// to 30 s); results not yet confirmed are sent again on the new one.
// Threading: run_worker keeps the calling thread until it returns.
#pragma once

#include <atomic>

#include "kelvarro/logger.hpp"
#include "kelvarro/settings.hpp"
#include "marrik/connection_policy.hpp"

namespace kelvarro {

// Serves until `stopping` is set: then it takes no new job, finishes the jobs it is
// doing and returns 0 once their results are confirmed (or, with the broker gone for
// good, once they are done). Returns 1 when the broker cannot be reached at the start.
int run_worker(const Settings& own, const marrik::ConnectionPolicy& connection, Logger& log,
               const std::atomic<bool>& stopping);

}  // namespace kelvarro
