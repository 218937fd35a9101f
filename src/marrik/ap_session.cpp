// AP session; see ap_session.hpp.
#include "marrik/ap_session.hpp"

#include "marrik/ap_output.hpp"
#include "base/date_parse.hpp"
#include "marrik/nexar_output.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

using base::local_now;

// Both constructors end in a started session; the get methods then send commands over it and have
// the ap_output parsers write the replies into the shared record.
ApSession::ApSession(std::shared_ptr<Ap> ap, const ConnectionPolicy& policy, SessionTiming timing)
    : PrivilegedSession<Ap>(std::move(ap), timing, policy, kAccessPoint) {
  login();
}

ApSession::ApSession(std::shared_ptr<Ap> ap, std::unique_ptr<Transport> opened, SessionTiming timing,
                     ConnectionPolicy policy)
    : PrivilegedSession<Ap>(std::move(ap), timing, std::move(policy), kAccessPoint) {
  start(std::move(opened));
}

void ApSession::uptime_to_datetime(const std::string& line) { record_->uptime_days = uptime_days(line); }

void ApSession::getapinfo() {
  parse_ap_version(sendcommand("show version"), *record_);
  // An empty command brings back just the prompt, which carries the AP's own name. The sanitized
  // name is derived from it, so it must be recomputed afterwards.
  record_->hostname = prompt_name_from_reply(sendcommand(""));
  record_->name_sanitize();
}

// Days to go are counted from this host's local clock, not the AP's.
void ApSession::getcertinfo() { parse_ap_certificate(sendcommand("show crypto pki cert"), *record_, local_now()); }

}  // namespace marrik
