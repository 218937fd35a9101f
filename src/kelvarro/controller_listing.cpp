// The controller's AP listing stage; see controller_stage.hpp. Each AP the listing
// gives is handed on as soon as it is listed, so the AP workers start on it while the
// rest of the listing is still being read. A listed AP whose name holds a control
// character is skipped: an error line, and it counts as a failed AP when the run would
// have worked on it.
#include "base/text.hpp"
#include "kelvarro/controller_stage.hpp"
#include "kelvarro/device_names.hpp"
#include "kelvarro/run_summary.hpp"

namespace kelvarro {

void controller_listing(ControllerContext& c) {
  marrik::Controller& r = *c.controller;
  // The second generation says at the console what the first keeps for debugging.
  const LogLevel level = r.generation == 2 ? LogLevel::Critical : LogLevel::Debug;
  c.log.log(level, "Connected to WLC " + r.hostname + ", getting AP list...");
  auto listing = c.nexar_session ? c.nexar_session->wlc_ap_list(c.settings.ap_name_filter)
                                 : c.wlc_session->wlc_ap_list(c.settings.ap_name_filter);
  auto chosen = [&c](const std::string& name) { return !c.job.ap_chosen || c.job.ap_chosen(name); };
  listing.on_refused([&c, &chosen, wlc = r.hostname](const marrik::ApSummaryRow& row) {
    if (!chosen(row.name)) return;
    c.log.critical("Error: AP name with control characters skipped on WLC " + wlc + " - " +
                   base::replace_control_chars(row.name));
    c.count(kApFailCount);
    c.error(kControlCharName);
  });
  std::int64_t taken = 0;
  while (auto ap = listing.next()) {
    if (!chosen(ap->hostname)) continue;
    c.sink.ap_learned(ap);
    ++taken;
  }
  // A controller asked for its listing only counts the APs the run works on.
  c.count(kApTotCount, c.job.whole_work ? std::int64_t(r.ap_count) : taken);
  if (!c.job.whole_work)
    c.log.info("WLC " + r.hostname + ": AP listing only (--only), " + std::to_string(taken) + " of its APs chosen");
  c.log.log(level, "Retrieved " + std::to_string(r.ap_count) + " APs from WLC " + r.hostname);
}

}  // namespace kelvarro
