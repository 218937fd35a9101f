// What the work on one device is given: the run's part (its settings, environment,
// logger, the MD5 database to judge digests by, and the result sink where everything
// the work produces goes), and per device the device's record in that sink. The work on
// a device is a function of its context and nothing else: no queue, counter, journal
// or global of the run is reached any other way.
//
// Who makes what: the run makes one RunContext on the main thread before any worker
// starts, from values fixed by then; each worker cuts a DeviceContext from it for the
// device it takes, and drops it when the work on that device ends.
// Threading: a RunContext is read by every worker at once (what it refers to is fixed,
// or safe for every thread: the logger, the sink); a DeviceContext belongs to the one
// worker working on its device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kelvarro/logger.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/result_sink.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

// A pause of the calling worker (between fsck runs); ends early at the device's deadline.
using PauseFn = std::function<void(std::chrono::seconds)>;
void device_pause(std::chrono::seconds pause);

struct RunContext {
  const RunSettings& settings;
  const ExportSettings& export_settings;
  const RunEnvironment& env;
  Logger& log;
  // Read only during the run.
  const Md5Database& md5_db;
  ResultSink& sink;
  // The pause between fsck runs; tests put a recorder in its place.
  PauseFn fsck_pause = device_pause;
};

struct DeviceContext : RunContext {
  DeviceContext(const RunContext& run, DeviceId id) : RunContext(run), device(id) {}

  // A summary count, and an error line of the summary, through the sink.
  void count(std::string_view key, std::int64_t n = 1) const { sink.count(key, n); }
  void error(std::string_view key, std::int64_t n = 1) const { sink.error(key, n); }

  // The device's record in the sink.
  DeviceId device;
};

}  // namespace kelvarro
