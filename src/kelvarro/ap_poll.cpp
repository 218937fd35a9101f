// The AP worker's poll stage; see ap_stage.hpp.
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/ap_kind.hpp"
#include "kelvarro/poll.hpp"

namespace kelvarro {
namespace {

using base::show;

// The poll's side of the context's session: a failed command replaces the session,
// and the later stages go on with the replacement.
class ApPollSession : public PollSession {
 public:
  explicit ApPollSession(ApContext& c) : c_(c) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    return c_.session->sendcommand(command, until, timeout);
  }
  // The old session is closed before its successor is built from the same AP record and connection
  // settings. The successor goes into the context, not into this adapter, so the next send reaches
  // it through c_.
  void reopen() override {
    c_.session->close();
    c_.session = std::make_unique<marrik::ApSession>(c_.ap, c_.env.connection);
  }

 private:
  ApContext& c_;
};

}  // namespace

void ap_poll(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  const RunEnvironment& env = c.env;
  const ApKindInfo& kind = ap_kind(ap.aptype);
  // The kind holds a pointer to a RunEnvironment member, so this binds that list without copying
  // it: "tillo_qca" gives cmdlist_tillo_qca_list, an unknown word the Vorsk list.
  const auto& commands = env.*kind.commands;
  PollProfile p;
  p.kind = PollKind::Ap;
  p.opening = "<run timestamp='" + env.current_time_iso + "' device='" + show(ap.aptype) + "' hostname='" +
              escape_attribute(ap.hostname) + "' model='" + escape_attribute(show(ap.pn)) + "' version='" +
              escape_attribute(show(ap.capwap_version)) + "'>\n";
  // Without the timestamp an AP keeps one name from run to run, such as "vorsk_<sanitized
  // name>.log".
  p.file_name = c.settings.file_timestamp
                    ? "kelvarro_" + env.current_time_str + "_" + show(ap.aptype) + "_" + ap.hostname_sanitized + ".log"
                    : show(ap.aptype) + "_" + ap.hostname_sanitized + ".log";
  p.log_name = ap.hostname;
  p.log_model = show(ap.pn);
  p.record_model = show(ap.pn);
  p.prompt = ap.hostname;
  p.timeout = c.settings.ap_timeout;
  p.imagename = ap.imagename;
  p.username = ap.username.value_or("");
  // The lambda reads c.session when it is called, so it also works after reopen has replaced the
  // session. It holds references, so it may run only while this call lasts.
  if (kind.capwap_console) p.preamble = [&] { c.session->sendcommand("debug capwap con cli", ap.hostname + "#"); };
  ApPollSession s(c);
  poll_device(p, s, commands, poll_run(c));
  if (ap.mode == "ssh") c.log.debug(ap_prefix(ap) + "SSH connection status: '" + c.session->describe() + "'");
}

}  // namespace kelvarro
