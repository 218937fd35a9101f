// The controller's poll stage; see controller_stage.hpp. The first generation's poll
// runs its command list once per listed AP where a line names "%apname%"; the
// second's is polled as an APs' is, with its own document opening and file name.
#include "base/text.hpp"
#include "kelvarro/controller_stage.hpp"
#include "kelvarro/device_names.hpp"
#include "kelvarro/poll.hpp"

namespace kelvarro {
namespace {

using base::show;

// The poll's side of the context's session: reopening replaces it in the context.
class WlcPollSession : public PollSession {
 public:
  explicit WlcPollSession(ControllerContext& c) : c_(c) {}
  // The third argument, the time limit, is ignored here; the second generation's session below
  // passes it on.
  std::string send(const std::string& command, const std::string& until, std::optional<long>) override {
    return c_.wlc_session->sendcommand(command, until);
  }
  void reopen() override {
    c_.wlc_session->close();
    // The new session is built before the pointer is replaced, so if its constructor throws, the
    // context still holds the closed old session.
    c_.wlc_session = std::make_unique<marrik::WlcSession>(c_.wlc(), c_.env.connection);
  }

 private:
  ControllerContext& c_;
};

class NexarPollSession : public PollSession {
 public:
  explicit NexarPollSession(ControllerContext& c) : c_(c) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    return c_.nexar_session->sendcommand(command, until, timeout);
  }
  void reopen() override {
    c_.nexar_session->close();
    // Unlike work_on_controller, this does not call getNexarinfo again; poll_nexar has already
    // filled the profile from the record by then.
    c_.nexar_session = std::make_unique<marrik::NexarSession>(c_.nexar(), c_.env.connection);
  }

 private:
  ControllerContext& c_;
};

void poll_nexar(ControllerContext& c) {
  // The cast pointer is a temporary, but the reference stays valid because the context's
  // controller shares ownership. It is not checked for null here: work_on_controller does that
  // before any stage runs.
  const marrik::Nexar& n = *c.nexar();
  const RunEnvironment& env = c.env;
  PollProfile p;
  p.kind = PollKind::Nexar;
  p.opening = "<run timestamp='" + env.current_time_iso + "' device='Nexar' hostname='" + escape_attribute(n.hostname) +
              "' model='Nexar-Quarn' version='" + escape_attribute(show(n.version)) + "'>\n";
  // A hostname_sanitized of "n1" gives "Nexar-Quarn_n1.log" without the timestamp setting, the
  // same name on each run.
  p.file_name = c.settings.file_timestamp
                    ? "kelvarro_" + env.current_time_str + "_" + n.hostname_sanitized + ".log"
                    : "Nexar-Quarn_" + n.hostname_sanitized + ".log";
  p.log_name = n.hostname;
  p.log_model = "Nexar-Quarn";
  p.record_model = show(n.pn);
  // Built from the name as the record holds it, not from the sanitized form used for the file.
  p.prompt = n.hostname + "#";
  NexarPollSession s(c);
  poll_device(p, s, env.cmdlist_nexar_list, poll_run(c));
}

void poll_wlc(ControllerContext& c) {
  const marrik::Wlc& w = *c.wlc();
  const RunEnvironment& env = c.env;
  PollProfile p;
  p.kind = PollKind::Wlc;
  p.opening = "<run timestamp='" + env.current_time_iso + "' device='wlc' hostname='" + escape_attribute(w.hostname) +
              "' version='" + escape_attribute(show(w.version)) + "'>\n";
  p.file_name = c.settings.file_timestamp
                    ? "kelvarro_" + env.current_time_str + "_wlc_" + file_name_safe(w.hostname) + ".log"
                    : "wlc_" + file_name_safe(w.hostname) + ".log";
  p.log_name = w.hostname;
  p.prompt = " >";
  // The map's keys are copied as the poll starts, which kWlcStages places after the listing; an
  // empty map leaves no names.
  for (const auto& [name, ap] : w.aps) p.ap_names.push_back(name);
  WlcPollSession s(c);
  poll_device(p, s, env.cmdlist_wlc_list, poll_run(c));
}

}  // namespace

void controller_poll(ControllerContext& c) {
  // Any value but 2 goes to the first generation's poll; work_on_controller has turned away 0
  // before this.
  if (c.controller->generation == 2)
    poll_nexar(c);
  else
    poll_wlc(c);
}

}  // namespace kelvarro
