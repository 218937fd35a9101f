// One run: the banner, the worker threads, the controllers fed in, the waits in their
// fixed order, and the summary. Worker threads loop for ever on their queues; they are
// detached and end with the process, which main ends without destroying what they use.
#include <iostream>
#include <thread>

#include "kelvarro/kelvarro.hpp"

namespace kelvarro {
namespace {

using marrik::pad_right;
using marrik::show;

const std::string kRule(60, '=');

}  // namespace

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

  for (long i = 0; i < concurrent_conn; ++i) std::thread([this] { proc_aps(); }).detach();
  for (long i = 0; i < concurrent_conn; ++i) std::thread([this] { proc_wlcs(); }).detach();

  for (const auto& [name, entry] : config_data.wlcs) q_wlc.put(entry);
  q_wlc.join();
  log.info("WLC processing complete; waiting for AP data collection to complete");
  q_ap_in.join();
  log.info("Done.");

  std::cout << kRule << "\n Summary\n" << kRule << "\n";
  std::cout << pad_right("Total APs", 20) << ": " << stats.get("ap_tot_count") << "\n";
  std::cout << pad_right("Processed APs", 20) << ": " << stats.get("ap_proc_count") << "\n";
  std::cout << pad_right("Failed APs", 20) << ": " << stats.get("ap_fail_count") << "\n";
  std::cout << kRule << "\n Errors\n" << kRule << "\n";
  for (const auto& [key, count] : error_stats.most_common()) std::cout << pad_right(key, 40) << ": " << count << "\n";
  std::cout << kRule << "\n" << std::flush;
}

}  // namespace kelvarro
