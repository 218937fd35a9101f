// The controller worker's work on one controller; see controller_worker.hpp.
#include "kelvarro/controller_worker.hpp"

#include "base/text.hpp"
#include "kelvarro/ap_worker.hpp"
#include "kelvarro/device_names.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/ssh.hpp"

namespace kelvarro {
namespace {

using base::show;

bool whole(const ControllerContext& c) { return c.job.whole_work; }
// An empty tftp_addr switches off the crash files, the bundle and the copies together, and with
// them the name refusal, as a listing-only job does.
bool transfers(const ControllerContext& c) { return whole(c) && !c.settings.tftp_addr.empty(); }
// The support bundle and the copies are named after the controller's own name.
bool name_usable(const ControllerContext& c) { return !base::has_control_char(c.controller->hostname); }

void refuse_name(ControllerContext& c) {
  c.log.critical("Error: WLC name with control characters, no support bundle or backup - " +
                 base::replace_control_chars(c.controller->hostname));
  c.error(kControlCharName);
}

// The order matters: the listing comes first and runs even for a listing-only job, and the poll
// comes last because it may replace the session the other stages use.
const ControllerStage kWlcStages[] = {
    {[](const ControllerContext&) { return true; }, controller_listing},
    {[](const ControllerContext& c) { return transfers(c) && c.settings.collect_ap_crash; }, wlc_crash_files},
    {[](const ControllerContext& c) {
       // One entry covers both the bundle and the copies, so a bad name is reported once even when
       // both are wanted. refuse_name returns normally, so the poll still follows.
       return transfers(c) && !name_usable(c) && (c.settings.collect_supp_bundle || c.settings.wlc_config_backup);
     },
     refuse_name},
    {[](const ControllerContext& c) { return transfers(c) && name_usable(c) && c.settings.collect_supp_bundle; },
     wlc_support_bundle},
    {[](const ControllerContext& c) { return transfers(c) && name_usable(c) && c.settings.wlc_config_backup; },
     wlc_config_backup},
    {[](const ControllerContext& c) { return whole(c) && c.settings.poller_enable; }, controller_poll},
};

const ControllerStage kNexarStages[] = {
    {[](const ControllerContext&) { return true; }, controller_listing},
    {[](const ControllerContext& c) { return whole(c) && c.settings.poller_enable; }, controller_poll},
};

template <std::size_t N>
void run_stages(ControllerContext& c, const ControllerStage (&stages)[N]) {
  // Each condition is tested just before its stage, so it sees what earlier stages left in the
  // context. An exception from a stage skips the remaining ones.
  for (const ControllerStage& stage : stages)
    if (stage.wanted(c)) stage.run(c);
}

}  // namespace

void work_on_controller(const RunContext& run, const std::shared_ptr<marrik::Controller>& controller,
                        ControllerJob job) {
  if (!controller || controller->generation == 0) return;
  const marrik::Controller& r = *controller;
  run.log.info("Connecting to WLC " + r.hostname + " at " + r.ipaddr + ":" +
               (r.port ? std::to_string(*r.port) : "None") + " using " + show(r.mode));
  // Tested before the device record is opened, so this exit leaves a log line and no record.
  if (r.mode == "ssh" && !marrik::ssh_available()) {
    run.log.critical("Error: unable to connect to WLC " + r.hostname + " - SSH is not available");
    return;
  }
  // Every wait on this controller: login, AP listing, uploads and poll.
  marrik::DeviceDeadline deadline{std::chrono::seconds(run.settings.device_deadline)};
  // Opened before the login, so a failed connection has a record to be noted on. The context is
  // declared after it and therefore destroyed first, along with any session it still holds.
  DeviceScope record(run.sink, {.name = r.hostname,
                                .address = r.ipaddr,
                                .kind = r.generation == 2 ? "controller (second generation)"
                                                          : "controller (first generation)",
                                .transport = r.mode.value_or(""),
                                .controller = true});
  ControllerContext c(run, record.id(), controller, std::move(job));
  try {
    if (r.generation == 2) {
      // The cast gives null when the record's type does not match its generation; the stages
      // dereference it without a check of their own.
      if (!c.nexar()) return;
      c.nexar_session = std::make_unique<marrik::NexarSession>(c.nexar(), run.env.connection);
      c.nexar_session->getNexarinfo();
      run_stages(c, kNexarStages);
      // Reached only when the stages return normally; after an exception the session is destroyed
      // with the context instead.
      c.nexar_session->close();
    } else if (r.generation == 1) {
      if (!c.wlc()) return;
      c.wlc_session = std::make_unique<marrik::WlcSession>(c.wlc(), run.env.connection);
      run_stages(c, kWlcStages);
      // The poll may have opened the session again.
      c.wlc_session->close();
    }
  } catch (const std::exception& e) {
    // Failures of the login and of the stages all arrive here under one error label. APs the
    // listing has already handed to the sink are not taken back.
    c.log.critical("Error: Connection failed to WLC: " + r.hostname + " - " + e.what());
    c.error("WLC connection error");
    c.sink.device_failed(c.device, e.what(), "WLC connection error");
    print_trace(c.log, "controller worker, WLC " + r.hostname, e);
  }
}

}  // namespace kelvarro
