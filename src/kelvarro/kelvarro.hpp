// The poller: the one object of a run. Its constructor loads the settings (the
// settings loader), queues the APs the settings file lists itself and prepares the run
// environment from the settings; both are plain values fixed before any worker starts.
// Its `work` (a Run) owns the queues, the counters and the threads of the run; its
// workers take devices off the run's queues and hand each to the work on one device
// (work_on_controller, work_on_ap) with the run's context, whose local sink feeds
// those queues, counters and the journal again.
// Threading: built and run on the main thread; the workers read the settings and the
// environment without locks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvarro/data_export.hpp"
#include "kelvarro/device_context.hpp"
#include "kelvarro/device_selection.hpp"
#include "kelvarro/local_sink.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/run.hpp"
#include "kelvarro/run_journal.hpp"
#include "kelvarro/run_lock.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings.hpp"
#include "kelvarro/settings_loader.hpp"
#include "marrik/ap.hpp"
#include "marrik/controller.hpp"
#include "base/ordered_map.hpp"

namespace kelvarro {

// What the command line hands to the poller, plus the seams tests use to replace the
// terminal, the clock and the routing table.
struct KelvarroOptions {
  std::string configfile = "config.ini";
  bool cli_logging = false;
  bool genconf = false;
  bool logtofile = true;
  Text logfile{};  // names the log file in place of the dated name
  bool verbose = false;  // sessions echo raw device text

  Prompter* prompter = nullptr;  // the terminal when not set
  std::function<std::chrono::system_clock::time_point()> clock{};  // system clock when not set
  std::string route_table = "/proc/net/route";
  // Takes the poll documents off the export queue when export is on, in place of the
  // broker connection (which is then not opened).
  ExportConsumer export_consumer{};
  // The progress line on a terminal (standard error), unless turned off.
  bool progress = true;
  // A quiet run prints no summary on standard output, only its errors on standard
  // error, and shows no progress line. (That the console lines go to the log is the
  // program's process-wide switch, base::set_line_destination.)
  bool quiet = false;
  // Take the working folder's run lock once the settings are read; how long to wait
  // for it, in place of the settings' wait_lock.
  bool run_lock = false;
  std::optional<long> wait_lock{};
  // The --only patterns: the run works on the devices they choose; none: on every one.
  std::vector<std::string> only{};
};

// The summary's error keys of the devices a stopped run left without contacting them.
inline const std::string kWlcNotContacted = "WLC not contacted: run interrupted";
inline const std::string kApNotContacted = "AP not contacted: run interrupted";

// Logged at start-up when --feature-dfstrace turns DFS tracing on while the settings
// file has it off: the stage then runs with empty trace-command lists.
inline const std::string kDfsSwitchWarning =
    "--feature-dfstrace yes: DFS traces are collected but tracing is not re-armed, since the trace-command "
    "lists are read only when dfstrace_enable is on in the settings file; turn it on there to re-arm tracing";

// The program's status at the end of a run: 4 when the run was interrupted, else 3
// when the summary lists any error, else 0.
inline constexpr int kStatusErrors = 3;
inline constexpr int kStatusInterrupted = 4;

// Copies the packaged default files into the working folder; always ends the program.
[[noreturn]] void generate_configs();

// Queues the APs the settings file lists (those `selection` chooses) for the AP
// workers and counts them: processed, the rows of the listing, and the rows that
// could not be read as failed APs with their errors. Without `queue` they are counted
// only (a run whose workers get them as jobs).
void queue_imported_aps(const ImportedAps& imported, const DeviceSelection& selection, Run& work,
                        bool queue = true);

class Kelvarro {
 public:
  explicit Kelvarro(KelvarroOptions options = {});
  Kelvarro(const Kelvarro&) = delete;
  Kelvarro& operator=(const Kelvarro&) = delete;

  // The run: banner, workers, the controllers fed in, the waits, the summary. Every
  // thread it started has ended when it returns.
  void run();
  // Stops the run gently, from any thread: no new device is taken, the work on every
  // running device ends as at its deadline, and `run` then ends the run as usual.
  void interrupt();
  // Whether the run was interrupted before it ended, and the status it ends with; both
  // are settled when `run` writes its report.
  bool interrupted() const { return interrupted_; }
  int exit_status() const;

  Logger& log;
  // The settings map, the controllers, the typed settings. The command line's feature
  // switches may change the switches after construction, before `run`.
  Settings settings;
  // The devices the run works on (--only); built from the settings, so declared after them.
  DeviceSelection selection;
  RunEnvironment env;
  // With the flash check on: the database as loaded at the start of the run (read by
  // the AP workers), and the digests the MD5 writer tallies.
  Md5Database md5_db;
  Md5Tally md5_tally;
  // Each device of the run: for the run report and the progress line.
  RunJournal journal;
  // With export on: the broker connection opened at start-up.
  std::unique_ptr<DataExport> data_export;

 private:
  void print_banner() const;
  // The report writers and the export thread, as the switches ask.
  void start_writers();
  // concurrent_conn AP workers and as many controller workers (at most one per
  // controller); a machine that refuses a thread is a start-up error.
  void start_workers();
  // The controllers the workers contact: the active ones --only leaves in.
  std::vector<std::shared_ptr<marrik::Controller>> contacted() const;
  // After the drain: unmatched patterns, export failures, the MD5 database, the log's
  // failures, the report.
  void finish(std::chrono::system_clock::time_point started);
  // The summary on the console (a quiet run: its errors only).
  void print_summary() const;
  // Worker bodies; they return once their queue is closed and empty.
  void proc_wlcs();
  void proc_aps();

  KelvarroOptions options_;
  // Held for the whole run when the options ask for it.
  std::optional<RunLock> run_lock_;
  bool interrupted_ = false;

  // Where the devices' results go, and what every device's work is given. They refer
  // to `work`, declared after them so that it goes first: its threads are joined (by
  // `run`, or when a run stops early) while the sink and the context still exist.
  LocalSink sink_;
  RunContext context_;

 public:
  // Queues, counters and threads of the run. Declared last: destroyed first, so its
  // threads are joined before anything they use goes away.
  Run work;
};

}  // namespace kelvarro
