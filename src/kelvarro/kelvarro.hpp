// The poller: the one object of a run. Its constructor loads the settings (the
// settings loader), queues the APs the settings file lists itself and prepares the run
// environment from the settings; both are plain values fixed before any worker starts.
// Its `work` (a Run) owns the queues, the counters and the threads of the run; its
// methods are the controller and AP worker bodies that `run` starts.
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
#include "kelvarro/device_selection.hpp"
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
#include "marrik/nexar.hpp"
#include "marrik/wlc_session.hpp"

namespace kelvarro {

struct PollRun;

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
  // Tests stop after the settings were read and derived.
  bool settings_only = false;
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

// The program's status at the end of a run: 4 when the run was interrupted, else 3
// when the summary lists any error, else 0.
inline constexpr int kStatusErrors = 3;
inline constexpr int kStatusInterrupted = 4;

// Copies the packaged default files into the working folder; always ends the program.
[[noreturn]] void generate_configs();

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
  // Worker bodies; they return once their queue is closed and empty.
  void proc_wlcs();
  void proc_aps();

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
  void process_controller(const std::shared_ptr<marrik::Controller>& entry);
  void process_nexar(const std::shared_ptr<marrik::Nexar>& nexar);
  void process_wlc(const std::shared_ptr<marrik::Wlc>& wlc);
  void upload_from_wlc(marrik::WlcSession& session, const std::string& datatype, const std::string& filename,
                       std::string& answer);
  void collect_ap_crash_files(marrik::WlcSession& session, marrik::Wlc& wlc);
  void backup_wlc_config(marrik::WlcSession& session, marrik::Wlc& wlc);
  // Queues the APs of a controller's listing that the run works on; whether the
  // controller gets its whole work, else only its listing was wanted.
  bool take_listed_aps(marrik::ApListing& listing, marrik::Controller& c);
  void process_ap(const std::shared_ptr<marrik::Ap>& ap);
  PollRun poll_run();
  // The trace of a failure, printed on standard output at debug level.
  void print_trace(const std::string& where, const std::exception& e) const;

  KelvarroOptions options_;
  // Held for the whole run when the options ask for it.
  std::optional<RunLock> run_lock_;
  bool interrupted_ = false;

 public:
  // Queues, counters and threads of the run. Declared last: destroyed first, so its
  // threads are joined before anything they use goes away.
  Run work;
};

}  // namespace kelvarro
