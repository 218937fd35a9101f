// The poller: start-up (settings, statically listed APs, run environment) and the run
// (banner, workers, the controllers fed in, the drain of the run's queues, the summary).
#include "kelvarro/kelvarro.hpp"

#include <unistd.h>

#include <algorithm>
#include <future>

#include "kelvarro/ap_stage.hpp"
#include "kelvarro/ap_worker.hpp"
#include "kelvarro/controller_worker.hpp"
#include "kelvarro/coordinator.hpp"
#include "kelvarro/progress_line.hpp"
#include "kelvarro/reports.hpp"
#include "kelvarro/run_report.hpp"
#include "kelvarro/run_summary.hpp"
#include "kelvarro/setting_line.hpp"
#include "kelvarro/startup_error.hpp"
#include "base/console_writer.hpp"
#include "base/secret_mask.hpp"
#include "base/text.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {
namespace {

using base::show;

Settings load(const KelvarroOptions& o) {
  if (o.genconf) generate_configs();
  TerminalPrompter terminal;
  // A quiet run keeps the warnings for its log, which has them once it is open.
  return load_settings(o.configfile, o.prompter ? *o.prompter : terminal, program_logger(), !o.quiet);
}

DocumentOutput document_output(const Settings& s) {
  return {.textfile_out = s.textfile_out, .file_timestamp = s.file_timestamp, .dx_enable = s.dx_enable};
}

}  // namespace

void queue_imported_aps(const ImportedAps& imported, const DeviceSelection& selection, Run& work, bool queue) {
  // Those --only leaves out are not counted.
  std::int64_t taken = 0;
  for (const auto& ap : imported.aps) {
    if (!selection.imported_ap_chosen(*ap)) continue;
    if (queue) work.q_ap_in.put(ap);
    ++taken;
  }
  const std::int64_t left_out = std::int64_t(imported.aps.size()) - taken;
  if (taken > 0) work.stats.add(kApProcCount, taken);
  if (imported.rows - left_out > 0) work.stats.add(kApTotCount, imported.rows - left_out);
  for (const std::string& failure : imported.failures) {
    work.stats.add(kApFailCount);
    work.error_stats.add(failure);
  }
}

Kelvarro::Kelvarro(KelvarroOptions options)
    : log(program_logger()),
      settings(load(options)),
      selection(options.only, settings, log),
      options_(std::move(options)),
      sink_(work, journal, document_output(settings), env, log),
      context_{.settings = settings,
               .export_settings = settings,
               .env = env,
               .log = log,
               .md5_db = md5_db,
               .sink = sink_} {
  // The APs the settings file lists wait on the AP queue until the AP workers start.
  // A run that hands its work to workers publishes them as jobs instead.
  queue_imported_aps(settings.imported_aps, selection, work, !settings.dist_enable);
  // The FTP password travels inside the transfer URLs the APs are given; devices echo
  // those commands and failures quote them.
  if (base::given(settings.ftp_pasw))
    base::add_masked(":" + *settings.ftp_pasw + "@", ":****@");
  // Before anything of the folder is written or any device contacted.
  if (options_.run_lock)
    run_lock_.emplace(std::string(), std::chrono::seconds(options_.wait_lock.value_or(settings.wait_lock)));
  env = prepare_run_environment(settings,
                                {.cli_logging = options_.cli_logging,
                                 .logtofile = options_.logtofile,
                                 .logfile = options_.logfile,
                                 .verbose = options_.verbose,
                                 .clock = options_.clock,
                                 .route_table = options_.route_table},
                                log);
  // Standard error showed them while the settings were read; now the log has them too.
  for (const std::string& warning : settings.warnings) log.warning(warning);
  if (settings.dx_enable && !options_.export_consumer)
    data_export = std::make_unique<DataExport>(settings, env.current_time_str, log);
}

void Kelvarro::interrupt() {
  log.warning("Interrupted: stopping");
  marrik::DeviceDeadline::interrupt();
}

int Kelvarro::exit_status() const {
  if (interrupted_) return kStatusInterrupted;
  return work.error_stats.size() == 0 ? 0 : kStatusErrors;
}

void Kelvarro::run() {
  const auto started = std::chrono::system_clock::now();
  print_banner();
  start_writers();
  if (!settings.dist_enable) start_workers();
  const std::vector<std::shared_ptr<marrik::Controller>> controllers = contacted();
  std::optional<ProgressLine> progress;
  if (ProgressLine::wanted(STDERR_FILENO, options_.progress && !options_.quiet, options_.cli_logging)) {
    progress.emplace(journal, [this, n = long(controllers.size())] {
      return ProgressCounts{.controllers = n, .aps_learned = long(work.stats.get(kApProcCount))};
    });
  }
  if (settings.dist_enable)
    coordinate(settings, env, md5_db, selection, sink_, log);
  else
    for (const auto& entry : controllers) work.q_wlc.put(entry);
  work.drain(log);
  finish(started);
  if (progress) progress->stop();
  print_summary();
}

void Kelvarro::print_banner() const {
  print_setting("WLC Type Gallix[1] Quarn[2]", settings.wlc_type ? std::to_string(*settings.wlc_type) : "False");
  print_setting("Transfer mode", settings.transfer_mode);
  print_setting("Poller enable", show(settings.poller_enable));
  print_setting("Event enable", show(settings.event_enable));
  print_setting("DFS trace enable", show(settings.dfstrace_enable));
  print_setting("WLC config backup", show(settings.wlc_config_backup));
  print_setting("WLC AP crash upload", show(settings.collect_ap_crash));
  print_setting("WLC Support Bundle upload", show(settings.collect_supp_bundle));
  if (settings.dx_enable) {
    print_setting("Data Export enable", show(settings.dx_enable));
    print_setting("Data Export server", settings.dx_srv_addr);
  }
  if (settings.ap_fs_check) {
    print_setting("AP VORSK File systems check", show(settings.ap_fs_check));
    print_setting("AP VORSK File systems recover", show(settings.ap_fs_recover));
  }
  if (settings.ap_cert_check) print_setting("AP VORSK Certificate check", show(settings.ap_cert_check));
}

void Kelvarro::start_writers() {
  if (settings.ap_fs_check) {
    md5_db = ap_md5_json_in(log);
    work.start_writer(work.q_ap_out, ap_md5_out(env, md5_tally, work.error_stats, log), log);
    work.start_writer(work.q_ap_fs_out, ap_check_fs_out(env, work.error_stats, log), log);
  }
  if (settings.ap_cert_check)
    work.start_writer(work.q_ap_cert_out, ap_cert_check_out(env, work.error_stats, log), log);
  if (settings.dx_enable) {
    ExportConsumer consume = options_.export_consumer;
    if (data_export) consume = [this](const ExportItem& item) { data_export->publish(item); };
    work.start_export(std::move(consume), log);
  }
}

void Kelvarro::start_workers() {
  // One controller worker per controller at most: more would only wait for the end.
  const long wlc_workers = std::min<long>(settings.concurrent_conn, long(settings.config_data.wlcs.size()));
  // The workers wait until all of them are running: a machine that refuses one of the
  // threads is a start-up error, and then no device may have been contacted.
  std::promise<bool> all_started;
  const std::shared_future<bool> go = all_started.get_future().share();
  long threads_started = 0;
  try {
    for (long i = 0; i < settings.concurrent_conn; ++i, ++threads_started)
      work.start_ap_worker([this, go] { if (go.get()) proc_aps(); });
    for (long i = 0; i < wlc_workers; ++i, ++threads_started)
      work.start_wlc_worker([this, go] { if (go.get()) proc_wlcs(); });
  } catch (const std::exception& e) {
    all_started.set_value(false);
    throw StartupError(settings.config_data.where("concurrent_conn") + "the machine started only " +
                       std::to_string(threads_started) + " of the " +
                       std::to_string(settings.concurrent_conn + wlc_workers) + " worker threads " +
                       std::to_string(settings.concurrent_conn) + " asks for (" + e.what() + "); lower it");
  }
  all_started.set_value(true);
}

std::vector<std::shared_ptr<marrik::Controller>> Kelvarro::contacted() const {
  std::vector<std::shared_ptr<marrik::Controller>> out;
  for (const auto& [name, entry] : settings.config_data.wlcs)
    if (selection.controller_work(entry.get()) != DeviceSelection::ControllerWork::none) out.push_back(entry);
  return out;
}

void Kelvarro::proc_wlcs() {
  while (auto entry = work.q_wlc.get()) {
    const std::shared_ptr<marrik::Controller>& c = *entry;
    // A stopped run takes no new device; the ones it leaves are counted, not contacted.
    if (!marrik::DeviceDeadline::interrupted()) {
      ControllerJob job{
          .whole_work = selection.controller_work(c.get()) == DeviceSelection::ControllerWork::whole,
          .ap_chosen = [this, c](const std::string& name) { return selection.listed_ap_chosen(name, *c); }};
      work_on_controller(context_, c, std::move(job));
    } else if (c && c->generation != 0) {
      log.warning("WLC " + c->hostname + " at " + c->ipaddr + " not contacted: run interrupted");
      work.error_stats.add(kWlcNotContacted);
    }
    work.q_wlc.task_done();
  }
}

void Kelvarro::proc_aps() {
  while (auto ap = work.q_ap_in.get()) {
    // A stopped run takes no new device; the APs it leaves are counted, not contacted.
    if (!marrik::DeviceDeadline::interrupted()) {
      work_on_ap(context_, *ap);
    } else {
      log.warning(ap_prefix(**ap) + "Not contacted (" + show((*ap)->mode) + "://" + (*ap)->ipaddr +
                  "): run interrupted");
      work.error_stats.add(kApNotContacted);
    }
    work.q_ap_in.task_done();
  }
}

void Kelvarro::finish(std::chrono::system_clock::time_point started) {
  // A stopped run did not look at every device, so it cannot tell.
  if (!marrik::DeviceDeadline::interrupted()) {
    for (const std::string& pattern : selection.unmatched()) {
      const std::string line = "--only pattern matched no device: " + pattern;
      log.error(line);
      work.error_stats.add(line);
    }
  }
  if (data_export) {
    // The export thread has ended; what the broker never confirmed counts as failed.
    const auto failed = data_export->finish();
    if (!failed.empty()) work.error_stats.add("Export failed", std::int64_t(failed.size()));
  }
  if (settings.ap_fs_check) ap_md5_json_out(md5_tally, md5_db, env, work.error_stats, log);
  log.info("Done.");
  // A log that lost lines is an error of the run, counted once per file.
  for (const std::string& failure : log.failures()) work.error_stats.add(failure);
  // Settled here, so the report and the status agree; a signal after this point comes
  // when every device has been worked on and everything has been written.
  interrupted_ = marrik::DeviceDeadline::interrupted();
  if (settings.report_file) {
    const std::vector<DeviceRecord> devices = journal.records();
    write_run_report(*settings.report_file,
                     {.settings = settings,
                      .env = env,
                      .devices = devices,
                      .stats = work.stats,
                      .error_stats = work.error_stats,
                      .started = started,
                      .ended = std::chrono::system_clock::now(),
                      .exit_status = exit_status(),
                      .interrupted = interrupted_,
                      .only = selection.patterns()},
                     work.error_stats, log);
  }
}

void Kelvarro::print_summary() const {
  // Quiet, a run without errors says nothing; errors show as the summary lists them.
  if (!options_.quiet)
    base::console_writer().write(STDOUT_FILENO, run_summary(work.stats, work.error_stats));
  else if (work.error_stats.size() > 0)
    base::console_writer().write(STDERR_FILENO, summary_errors(work.error_stats));
}

}  // namespace kelvarro
