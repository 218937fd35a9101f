// The stages of the AP worker: the per-AP context each stage takes, the form of a
// stage entry in the worker's stage order, and the stages themselves (one file each).
// Threading: a context belongs to the one AP worker working on its AP; what it refers
// to is either fixed before the run (settings, environment) or safe for every thread
// (logger, counters, queues).
#pragma once

#include <memory>
#include <string>

#include "kelvarro/counter.hpp"
#include "kelvarro/joinable_queue.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/run.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings.hpp"
#include "marrik/ap.hpp"
#include "marrik/ap_session.hpp"

namespace kelvarro {

struct ApContext {
  const RunSettings& settings;
  const ExportSettings& export_settings;
  const RunEnvironment& env;
  Logger& log;
  Counter& stats;
  Counter& error_stats;
  JoinableQueue<ExportItem>& q_dx;
  std::shared_ptr<marrik::Ap> ap;
  // The AP's current session. A stage may replace it (the poll does after a failed
  // command); the later stages go on with the replacement.
  std::unique_ptr<marrik::ApSession>& session;
};

// One entry of the stage order: the stage runs on an AP when `wanted` says so. A
// failure a stage does not handle itself ends the work on that AP.
struct ApStage {
  bool (*wanted)(const ApContext&);
  void (*run)(ApContext&);
};

// The device columns that begin an AP's log lines: "{hostname:25}: {pn:20} - ".
std::string ap_prefix(const marrik::Ap& ap);

// The poll: runs the command list of the AP's type into a poll document, writes it and
// hands it to the export queue.
void ap_poll(ApContext& c);

// Event and core collection: has the AP upload its event, core and crash files and
// deletes each one that arrived (ap_event.cpp).
void ap_event(ApContext& c);

// DFS traces: collects and uploads the AP's SBC traces, clears its RAM and re-arms the
// tracing (ap_dfs.cpp).
void ap_dfs(ApContext& c);

}  // namespace kelvarro
