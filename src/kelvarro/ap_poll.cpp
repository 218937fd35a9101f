// The AP worker's poll stage; see ap_stage.hpp.
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/poll.hpp"

namespace kelvarro {
namespace {

using base::show;

// The poll's side of the context's session: a failed command replaces the session,
// and the later stages go on with the replacement.
class ApPollSession : public PollSession {
 public:
  ApPollSession(std::unique_ptr<marrik::ApSession>& s, std::shared_ptr<marrik::Ap> ap,
                const marrik::ConnectionPolicy& policy)
      : s_(s), ap_(std::move(ap)), policy_(policy) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    return s_->sendcommand(command, until, timeout);
  }
  void reopen() override {
    s_->close();
    s_ = std::make_unique<marrik::ApSession>(ap_, policy_);
  }

 private:
  std::unique_ptr<marrik::ApSession>& s_;
  std::shared_ptr<marrik::Ap> ap_;
  const marrik::ConnectionPolicy& policy_;
};

}  // namespace

void ap_poll(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  const RunEnvironment& env = c.env;
  const std::string type = ap.aptype.value_or("");
  const bool tillo = type == "tillo" || type == "tillo_qca" || type == "tillo_bcm";
  const auto& commands = type == "tillo"       ? env.cmdlist_tillo_list
                         : type == "tillo_qca" ? env.cmdlist_tillo_qca_list
                         : type == "tillo_bcm" ? env.cmdlist_tillo_bcm_list
                                               : env.cmdlist_vorsk_list;
  PollProfile p;
  p.kind = PollKind::Ap;
  p.opening = "<run timestamp='" + env.current_time_iso + "' device='" + show(ap.aptype) + "' hostname='" +
              escape_attribute(ap.hostname) + "' model='" + escape_attribute(show(ap.pn)) + "' version='" +
              escape_attribute(show(ap.capwap_version)) + "'>\n";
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
  if (!tillo) p.preamble = [&] { c.session->sendcommand("debug capwap con cli", ap.hostname + "#"); };
  ApPollSession s(c.session, c.ap, c.env.connection);
  poll_device(p, s, commands,
              {.outputpath = env.outputpath,
               .textfile_out = c.export_settings.textfile_out,
               .file_timestamp = c.settings.file_timestamp,
               .dx_enable = c.export_settings.dx_enable,
               .q_dx = &c.q_dx,
               .error_stats = &c.error_stats,
               .log = &c.log,
               .pause = {}});
  if (ap.mode == "ssh") c.log.debug(ap_prefix(ap) + "SSH connection status: '" + c.session->describe() + "'");
}

}  // namespace kelvarro
