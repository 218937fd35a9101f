// The AP worker: for each AP taken from the AP queue, connect, learn its model and
// type, then run the stages its switches call for, in their fixed order. A failure
// ends the work on that AP only; the session is always closed.
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/kelvarro.hpp"
#include "marrik/ap_session.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {
namespace {

using base::show;

// The flash and certificate checks are for Vorsk software only.
bool is_vorsk(const ApContext& c) { return c.ap->aptype == "vorsk"; }

// The stages in the order they run on an AP once it is connected.
const ApStage kStages[] = {
    {[](const ApContext& c) { return c.settings.poller_enable; }, ap_poll},
    {[](const ApContext& c) { return c.settings.event_enable; }, ap_event},
    {[](const ApContext& c) { return c.settings.dfstrace_enable; }, ap_dfs},
    {[](const ApContext& c) { return c.settings.ap_fs_check && is_vorsk(c); },
     [](ApContext& c) {
       c.log.info(ap_prefix(*c.ap) + "Running file systems checks");
       ap_check_fs(c);
     }},
    {[](const ApContext& c) { return c.settings.ap_cert_check && is_vorsk(c); }, ap_cert_check},
};

}  // namespace

void Kelvarro::proc_aps() {
  while (auto ap = work.q_ap_in.get()) {
    // A stopped run takes no new device; the APs it leaves are counted, not contacted.
    if (!marrik::DeviceDeadline::interrupted()) {
      process_ap(*ap);
    } else {
      log.warning(ap_prefix(**ap) + "Not contacted (" + show((*ap)->mode) + "://" + (*ap)->ipaddr +
                  "): run interrupted");
      work.error_stats.add(kApNotContacted);
    }
    work.q_ap_in.task_done();
  }
}

void Kelvarro::process_ap(const std::shared_ptr<marrik::Ap>& ap) {
  // Every wait on this AP, connections opened again after a failed command included.
  marrik::DeviceDeadline deadline{std::chrono::seconds(settings.device_deadline)};
  auto record = journal.open(ap->hostname, ap->ipaddr, "ap", ap->mode.value_or(""), false);
  std::unique_ptr<marrik::ApSession> session;
  ApContext context{.settings = settings,
                    .export_settings = settings,
                    .env = env,
                    .log = log,
                    .stats = work.stats,
                    .error_stats = work.error_stats,
                    .q_dx = work.q_dx,
                    .q_ap_out = work.q_ap_out,
                    .q_ap_fs_out = work.q_ap_fs_out,
                    .q_ap_cert_out = work.q_ap_cert_out,
                    .md5_db = md5_db,
                    .ap = ap,
                    .session = session};
  try {
    session = std::make_unique<marrik::ApSession>(ap, env.connection);
    session->getapinfo();
    RunJournal::set_kind(ap->aptype.value_or("ap"));
    log.info(ap_prefix(*ap) + "Connected - IP addr: " + ap->ipaddr);
    for (const ApStage& stage : kStages)
      if (stage.wanted(context)) stage.run(context);
  } catch (const std::exception& e) {
    log.critical(ap_prefix(*ap) + "Connection error (" + show(ap->mode) + "://" + ap->ipaddr + ") " + e.what());
    work.stats.add("ap_fail_count");
    work.error_stats.add(std::string("AP connection error: ") + e.what());
    RunJournal::failed(e.what(), std::string("AP connection error: ") + e.what());
    print_trace("AP worker, AP " + ap->hostname, e);
  }
  if (session) {
    try {
      session->close();
    } catch (const std::exception& e) {
      log.warning(std::string("Fail cleaning up AP session: ") + e.what());
    }
  }
}

}  // namespace kelvarro
