// The AP worker: for each AP taken from the AP queue, connect, learn its model and
// type, then run the stages its switches call for, in their fixed order. A failure
// ends the work on that AP only; the session is always closed.
#include "kelvarro/kelvarro.hpp"
#include "kelvarro/poll.hpp"
#include "marrik/ap_session.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {
namespace {

using marrik::pad_right;
using marrik::show;

// The worker's current session; the poll replaces it after a failed command, and the
// later stages go on with the replacement.
class ApPollSession : public PollSession {
 public:
  ApPollSession(std::unique_ptr<marrik::ApSession>& s, std::shared_ptr<marrik::Ap> ap)
      : s_(s), ap_(std::move(ap)) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    return s_->sendcommand(command, until, timeout);
  }
  void reopen() override {
    s_->close();
    s_ = std::make_unique<marrik::ApSession>(ap_);
  }

 private:
  std::unique_ptr<marrik::ApSession>& s_;
  std::shared_ptr<marrik::Ap> ap_;
};

std::string prefix(const marrik::Ap& ap) {
  return pad_right(ap.hostname, 25) + ": " + pad_right(ap.pn.value_or(""), 20) + " - ";
}

}  // namespace

PollRun Kelvarro::poll_run() {
  PollRun r;
  r.outputpath = outputpath;
  r.textfile_out = textfile_out;
  r.file_timestamp = file_timestamp;
  r.dx_enable = dx_enable;
  r.q_dx = &q_dx;
  r.error_stats = &error_stats;
  r.log = &log;
  return r;
}

void Kelvarro::proc_aps() {
  for (;;) {
    auto ap = q_ap_in.get();
    try {
      process_ap(ap);
    } catch (...) {
      // process_ap handles its own failures; nothing may end the worker.
    }
    q_ap_in.task_done();
  }
}

void Kelvarro::process_ap(const std::shared_ptr<marrik::Ap>& ap) {
  // Every wait on this AP, connections opened again after a failed command included.
  marrik::DeviceDeadline deadline{std::chrono::seconds(device_deadline)};
  std::unique_ptr<marrik::ApSession> session;
  try {
    session = std::make_unique<marrik::ApSession>(ap);
    session->getapinfo();
    log.info(prefix(*ap) + "Connected - IP addr: " + ap->ipaddr);

    if (poller_enable) {
      const std::string type = ap->aptype.value_or("");
      const bool tillo = type == "tillo" || type == "tillo_qca" || type == "tillo_bcm";
      const auto& commands = type == "tillo"       ? cmdlist_tillo_list
                             : type == "tillo_qca" ? cmdlist_tillo_qca_list
                             : type == "tillo_bcm" ? cmdlist_tillo_bcm_list
                                                   : cmdlist_vorsk_list;
      PollProfile p;
      p.kind = PollKind::Ap;
      p.opening = "<run timestamp='" + current_time_iso + "' device='" + show(ap->aptype) + "' hostname='" +
                  escape_attribute(ap->hostname) + "' model='" + escape_attribute(show(ap->pn)) + "' version='" +
                  escape_attribute(show(ap->capwap_version)) + "'>\n";
      p.file_name = file_timestamp
                        ? "kelvarro_" + current_time_str + "_" + show(ap->aptype) + "_" + ap->hostname_sanitized + ".log"
                        : show(ap->aptype) + "_" + ap->hostname_sanitized + ".log";
      p.log_name = ap->hostname;
      p.log_model = show(ap->pn);
      p.record_model = show(ap->pn);
      p.prompt = ap->hostname;
      p.timeout = ap_timeout;
      p.imagename = ap->imagename;
      p.username = ap->username.value_or("");
      if (!tillo) p.preamble = [&] { session->sendcommand("debug capwap con cli", ap->hostname + "#"); };
      ApPollSession s(session, ap);
      poll_device(p, s, commands, poll_run());
      if (ap->mode == "ssh") log.debug(prefix(*ap) + "SSH connection status: '" + session->describe() + "'");
    }
  } catch (const std::exception& e) {
    log.critical(prefix(*ap) + "Connection error (" + show(ap->mode) + "://" + ap->ipaddr + ") " + e.what());
    stats.add("ap_fail_count");
    error_stats.add(std::string("AP connection error: ") + e.what());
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
