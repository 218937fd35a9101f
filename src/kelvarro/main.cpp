// The program entry: core dumps off, working folder, command line, the poller's
// construction, the feature overrides, then the run.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kelvarro/command_line.hpp"
#include "kelvarro/kelvarro.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/settings_check.hpp"
#include "kelvarro/site_keys.hpp"
#include "kelvarro/startup_error.hpp"
#include "kelvarro/stop_signals.hpp"
#include "kelvarro/str2bool.hpp"
#include "kelvarro/worker.hpp"
#include "base/secret_mask.hpp"
#include "base/text.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings_loader.hpp"
#include "base/console.hpp"
#include "marrik/device_deadline.hpp"

namespace {

// Passwords (from the settings file, the prompts, a worker's broker login) sit in this
// process's memory: a crash writes no core file that would take them to disk, and
// other processes of the same user may not read the memory through ptrace or /proc.
// Set before any thread starts or anything is read.
void keep_memory_private() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);  // lowering both limits is always allowed
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void change_dir(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0)
    throw kelvarro::StartupError("cannot change to working folder \"" + dir + "\": " + std::strerror(errno));
}

// The worker service: its own settings (the broker, its sites and the credentials of
// the devices), its own log, and the jobs of its sites until SIGINT or SIGTERM.
int worker_main(const kelvarro::CommandLine& args, kelvarro::StopSignals& stop_signals) {
  using namespace kelvarro;
  Logger& log = program_logger();
  TerminalPrompter terminal;
  Settings settings = load_settings(args.config, terminal, log, !args.quiet, SettingsRole::worker);
  if (!settings.dx_srv_pasw)
    throw StartupError(args.config + ": [DataExport] dx_srv_pasw is not set (a worker logs in to the broker)");
  if (base::given(settings.ftp_pasw)) base::add_masked(":" + *settings.ftp_pasw + "@", ":****@");
  RunEnvironment env = prepare_worker_environment(settings,
                                                  {.cli_logging = args.cli_logging,
                                                   .logtofile = args.file_logging,
                                                   .logfile = args.logfile,
                                                   .verbose = args.verbose},
                                                  log);
  for (const std::string& warning : settings.warnings) log.warning(warning);
  std::atomic<bool> stopping{false};
  stop_signals.arm([&stopping, &log] {
    log.warning("Worker: stopping: no new job is taken, the running ones are finished");
    stopping = true;
  });
  struct Disarm {
    StopSignals& signals;
    ~Disarm() { signals.arm([] {}); }
  } disarm{stop_signals};
  return run_worker(settings, env.connection, log, stopping);
}

int run_main(const std::vector<std::string>& argv) {
  using namespace kelvarro;
  // A reader of our output that went away (`kelvarro | head -1`) must not end the run:
  // a failed console write is lost, the polling goes on.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that every thread inherits the blocked stop signals.
  StopSignals stop_signals;
  // The program's own folder is its home: settings, lists, data and logs are found
  // relative to it unless -wd names another.
  if (std::string dir = dir_name(argv.at(0)); !dir.empty()) change_dir(dir);

  ParseResult parsed = parse_command_line(argv);
  std::cout << parsed.out << std::flush;
  std::cerr << parsed.err << std::flush;
  if (!parsed.args) return parsed.exit_status;
  const CommandLine& args = *parsed.args;

  if (args.make_site_key) {
    if (!valid_site_name(*args.make_site_key)) {
      base::print_error_line("ERROR: '" + *args.make_site_key +
                             "' is not a site name (letters, digits, \".\", \"_\" and \"-\", at most 64)");
      return 2;
    }
    std::cout << *args.make_site_key << " " << new_site_key() << "\n" << std::flush;
    return 0;
  }
  if (args.debug) program_logger().set_level(LogLevel::Debug);
  // Quiet (for cron): what the run would show line by line goes to the log, at debug
  // level; errors still reach standard error.
  if (args.quiet)
    base::set_line_destination([](std::string_view line) { program_logger().debug(std::string(line)); });

  if (args.working_dir) {
    std::string dir = dir_name(*args.working_dir);
    if (dir.empty()) {
      base::print_error_line("ERROR: Invalid working dir: " + *args.working_dir);
      return 1;
    }
    change_dir(dir);
  }
  if (args.check && args.worker) return check_worker_settings(args.config);
  if (args.check) return check_settings(args.config, args.only);
  if (args.worker) return worker_main(args, stop_signals);

  Kelvarro poller({.configfile = args.config,
                   .cli_logging = args.cli_logging,
                   .genconf = args.generate_configs,
                   .logtofile = args.file_logging,
                   .logfile = args.logfile,
                   .verbose = args.verbose,
                   .progress = args.progress,
                   .quiet = args.quiet,
                   .run_lock = true,
                   .wait_lock = args.wait_lock,
                   .only = args.only});
  if (args.feature_dfstrace) {
    const bool on = str2bool(*args.feature_dfstrace);
    // The trace-command lists are read only when the settings file turns tracing on.
    if (on && !poller.settings.dfstrace_enable) program_logger().warning(kDfsSwitchWarning);
    poller.settings.dfstrace_enable = on;
  }
  if (args.feature_event) poller.settings.event_enable = str2bool(*args.feature_event);
  if (args.feature_poller) poller.settings.poller_enable = str2bool(*args.feature_poller);
  if (args.report) poller.settings.report_file = *args.report;
  // From here a first SIGINT or SIGTERM stops the run gently: what was collected is
  // written, the summary and report follow, and the status says it was interrupted.
  marrik::DeviceDeadline::set_interruptible(true);
  stop_signals.arm([&poller] { poller.interrupt(); });
  // The poller goes before the watcher does: a signal that comes later finds nothing
  // to stop, and everything has been written by then.
  struct Disarm {
    StopSignals& signals;
    ~Disarm() { signals.arm([] {}); }
  } disarm{stop_signals};
  // Returns once every thread of the run has ended and its queues are worked off.
  poller.run();
  // A run that completed with any error in its summary (a device that failed, a
  // command that failed, a document that could not be written) says so to cron; an
  // interrupted run says that instead.
  return poller.exit_status();
}

}  // namespace

int main(int argc, char** argv) {
  keep_memory_private();
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("kelvarro");
  try {
    return run_main(args);
  } catch (const kelvarro::ProgramExit& e) {
    return e.status();
  } catch (const std::exception& e) {
    std::cout << std::flush;
    base::print_error_line(std::string("ERROR: ") + e.what());
    return 1;
  }
}
