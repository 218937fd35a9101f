// The AP worker's work on one AP; see ap_worker.hpp.
#include "kelvarro/ap_worker.hpp"

#include "base/console.hpp"
#include "kelvarro/ap_kind.hpp"
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/run_summary.hpp"
#include "marrik/ap_session.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {
namespace {

using base::show;

bool vorsk_checks(const ApContext& c) { return ap_kind(c.ap->aptype).vorsk_checks; }

// The stages in the order they run on an AP once it is connected.
const ApStage kStages[] = {
    {[](const ApContext& c) { return c.settings.poller_enable; }, ap_poll},
    {[](const ApContext& c) { return c.settings.event_enable; }, ap_event},
    {[](const ApContext& c) { return c.settings.dfstrace_enable; }, ap_dfs},
    {[](const ApContext& c) { return c.settings.ap_fs_check && vorsk_checks(c); },
     [](ApContext& c) {
       c.log.info(ap_prefix(*c.ap) + "Running file systems checks");
       ap_check_fs(c);
     }},
    {[](const ApContext& c) { return c.settings.ap_cert_check && vorsk_checks(c); }, ap_cert_check},
};

}  // namespace

void print_trace(const Logger& log, const std::string& where, const std::exception& e) {
  // The device error's own text says what failed; a compiler's type name says nothing to users.
  if (log.is_enabled_for(LogLevel::Debug)) base::print_line("Traceback (" + where + "): " + e.what());
}

void work_on_ap(const RunContext& run, const std::shared_ptr<marrik::Ap>& ap) {
  // Every wait on this AP, connections opened again after a failed command included.
  marrik::DeviceDeadline deadline{std::chrono::seconds(run.settings.device_deadline)};
  DeviceScope record(run.sink, {.name = ap->hostname,
                                .address = ap->ipaddr,
                                .kind = "ap",
                                .transport = ap->mode.value_or(""),
                                .controller = false});
  ApContext c(run, record.id(), ap);
  try {
    c.session = std::make_unique<marrik::ApSession>(ap, run.env.connection);
    c.session->getapinfo();
    c.sink.device_kind(c.device, ap->aptype.value_or("ap"));
    c.log.info(ap_prefix(*ap) + "Connected - IP addr: " + ap->ipaddr);
    for (const ApStage& stage : kStages)
      if (stage.wanted(c)) stage.run(c);
  } catch (const std::exception& e) {
    c.log.critical(ap_prefix(*ap) + "Connection error (" + show(ap->mode) + "://" + ap->ipaddr + ") " + e.what());
    c.count(kApFailCount);
    c.error(std::string("AP connection error: ") + e.what());
    c.sink.device_failed(c.device, e.what(), std::string("AP connection error: ") + e.what());
    print_trace(c.log, "AP worker, AP " + ap->hostname, e);
  }
  if (c.session) {
    try {
      c.session->close();
    } catch (const std::exception& e) {
      c.log.warning(std::string("Fail cleaning up AP session: ") + e.what());
    }
  }
}

}  // namespace kelvarro
