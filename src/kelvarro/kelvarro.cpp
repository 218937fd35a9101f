// The poller: the start-up sequence in its fixed order, and the run (banner, workers,
// the controllers fed in, the drain of the run's queues, the summary).
#include "kelvarro/kelvarro.hpp"

#include <iostream>

#include "kelvarro/ini_file.hpp"
#include "kelvarro/startup_error.hpp"
#include "base/text.hpp"

namespace kelvarro {
namespace {

using base::pad_right;
using base::show;

const std::string kRule(60, '=');

}  // namespace

Kelvarro::Kelvarro(KelvarroOptions options) : log(program_logger()), options_(std::move(options)) {
  if (options_.genconf) generate_configs();
  try {
    readconf();
  } catch (const IniError& e) {
    throw StartupError(e.what());
  }
  // Its errors name the settings file themselves.
  static_cast<RunSettings&>(*this) = derive_run_settings(config_data);
  if (options_.settings_only) return;
  set_times();
  read_ap_mapping();
  read_dfs_tracecmds();
  set_logging();
  set_transfer();
  expand_cmdlists();
  set_outpath();
}

void Kelvarro::set_times() {
  auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
  static_cast<RunTimes&>(env) = make_run_times(now, utctime);
}

void Kelvarro::print_setting(const std::string& label, const std::string& value) const {
  std::cout << "* " << base::pad_right(label, 30) << ": " << value << "\n" << std::flush;
}

}  // namespace kelvarro

namespace kelvarro {

void Kelvarro::run() {
  print_setting("WLC Type Gallix[1] Quarn[2]", wlc_type ? std::to_string(*wlc_type) : "False");
  print_setting("Transfer mode", transfer_mode);
  print_setting("Poller enable", show(poller_enable));
  print_setting("Event enable", show(event_enable));
  print_setting("DFS trace enable", show(dfstrace_enable));
  print_setting("WLC config backup", show(wlc_config_backup));
  print_setting("WLC AP crash upload", show(collect_ap_crash));
  print_setting("WLC Support Bundle upload", show(collect_supp_bundle));
  if (dx_enable) {
    print_setting("Data Export enable", show(dx_enable));
    print_setting("Data Export server", dx_srv_addr);
  }
  if (ap_fs_check) {
    print_setting("AP VORSK File systems check", show(ap_fs_check));
    print_setting("AP VORSK File systems recover", show(ap_fs_recover));
  }
  if (ap_cert_check) print_setting("AP VORSK Certificate check", show(ap_cert_check));

  if (dx_enable) work.start_export(options_.export_consumer, log);
  for (long i = 0; i < concurrent_conn; ++i) work.start_ap_worker([this] { proc_aps(); });
  for (long i = 0; i < concurrent_conn; ++i) work.start_wlc_worker([this] { proc_wlcs(); });

  for (const auto& [name, entry] : config_data.wlcs) work.q_wlc.put(entry);
  work.drain(log);
  log.info("Done.");

  std::cout << kRule << "\n Summary\n" << kRule << "\n";
  std::cout << pad_right("Total APs", 20) << ": " << work.stats.get("ap_tot_count") << "\n";
  std::cout << pad_right("Processed APs", 20) << ": " << work.stats.get("ap_proc_count") << "\n";
  std::cout << pad_right("Failed APs", 20) << ": " << work.stats.get("ap_fail_count") << "\n";
  std::cout << kRule << "\n Errors\n" << kRule << "\n";
  for (const auto& [key, count] : work.error_stats.most_common())
    std::cout << pad_right(key, 40) << ": " << count << "\n";
  std::cout << kRule << "\n" << std::flush;
}

}  // namespace kelvarro
