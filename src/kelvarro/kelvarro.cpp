// The poller: start-up (settings, statically listed APs, run environment) and the run
// (banner, workers, the controllers fed in, the drain of the run's queues, the summary).
#include "kelvarro/kelvarro.hpp"

#include <algorithm>
#include <iostream>

#include "kelvarro/progress_line.hpp"
#include "kelvarro/reports.hpp"
#include "kelvarro/run_report.hpp"
#include "kelvarro/setting_line.hpp"
#include "base/secret_mask.hpp"
#include "base/text.hpp"

namespace kelvarro {
namespace {

using base::pad_right;
using base::show;

const std::string kRule(60, '=');

Settings load(const KelvarroOptions& o) {
  if (o.genconf) generate_configs();
  TerminalPrompter terminal;
  return load_settings(o.configfile, o.prompter ? *o.prompter : terminal, program_logger());
}

}  // namespace

Kelvarro::Kelvarro(KelvarroOptions options)
    : log(program_logger()), settings(load(options)), options_(std::move(options)) {
  // The APs the settings file lists wait on the AP queue until the AP workers start.
  const ImportedAps& imported = settings.imported_aps;
  for (const auto& ap : imported.aps) work.q_ap_in.put(ap);
  if (!imported.aps.empty()) work.stats.add("ap_proc_count", std::int64_t(imported.aps.size()));
  if (imported.rows > 0) work.stats.add("ap_tot_count", imported.rows);
  for (const std::string& failure : imported.failures) {
    work.stats.add("ap_fail_count");
    work.error_stats.add(failure);
  }
  // The FTP password travels inside the transfer URLs the APs are given; devices echo
  // those commands and failures quote them.
  if (base::given(settings.ftp_pasw))
    base::add_masked(":" + *settings.ftp_pasw + "@", ":****@");
  if (options_.settings_only) return;
  env = prepare_run_environment(settings,
                                {.cli_logging = options_.cli_logging,
                                 .logtofile = options_.logtofile,
                                 .logfile = options_.logfile,
                                 .clock = options_.clock,
                                 .route_table = options_.route_table},
                                log);
  if (settings.dx_enable && !options_.export_consumer)
    data_export = std::make_unique<DataExport>(settings, env.current_time_str, log);
}

}  // namespace kelvarro

namespace kelvarro {

void Kelvarro::run() {
  const auto started = std::chrono::system_clock::now();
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
  for (long i = 0; i < settings.concurrent_conn; ++i) work.start_ap_worker([this] { proc_aps(); });
  // One controller worker per controller at most: more would only wait for the end.
  const long wlc_workers = std::min<long>(settings.concurrent_conn, long(settings.config_data.wlcs.size()));
  for (long i = 0; i < wlc_workers; ++i) work.start_wlc_worker([this] { proc_wlcs(); });

  std::optional<ProgressLine> progress;
  if (ProgressLine::wanted(2, options_.progress, options_.cli_logging)) {
    long controllers = 0;  // the active ones, which the workers take
    for (const auto& [name, entry] : settings.config_data.wlcs) controllers += entry && entry->generation != 0;
    progress.emplace(journal, [this, controllers] {
      return ProgressCounts{.controllers = controllers, .aps_learned = long(work.stats.get("ap_proc_count"))};
    });
  }
  for (const auto& [name, entry] : settings.config_data.wlcs) work.q_wlc.put(entry);
  work.drain(log);
  if (data_export) {
    // The export thread has ended; what the broker never confirmed counts as failed.
    const auto failed = data_export->finish();
    if (!failed.empty()) work.error_stats.add("Export failed", std::int64_t(failed.size()));
  }
  if (settings.ap_fs_check) ap_md5_json_out(md5_tally, md5_db, env, work.error_stats, log);
  log.info("Done.");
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
                      .exit_status = work.error_stats.size() == 0 ? 0 : 3},
                     work.error_stats, log);
  }

  if (progress) progress->stop();
  std::cout << kRule << "\n Summary\n" << kRule << "\n";
  std::cout << pad_right("Total APs", 20) << ": " << work.stats.get("ap_tot_count") << "\n";
  std::cout << pad_right("Processed APs", 20) << ": " << work.stats.get("ap_proc_count") << "\n";
  std::cout << pad_right("Failed APs", 20) << ": " << work.stats.get("ap_fail_count") << "\n";
  std::cout << kRule << "\n Errors\n" << kRule << "\n";
  for (const auto& [key, count] : work.error_stats.most_common())
    std::cout << pad_right(base::mask_secrets(key), 40) << ": " << count << "\n";
  std::cout << kRule << "\n" << std::flush;
}

}  // namespace kelvarro
