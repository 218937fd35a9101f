// AP session; see ap_session.hpp.
#include "marrik/ap_session.hpp"

#include "marrik/console.hpp"

#include <iostream>

#include "marrik/ap_output.hpp"
#include "marrik/date_parse.hpp"
#include "marrik/nexar_output.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

ApSession::ApSession(std::shared_ptr<Ap> ap, SessionTiming timing) : PrivilegedSession<Ap>(std::move(ap), timing) {
  login();
}

void ApSession::after_ssh_connect() {
  print_line("SSH to ApIp  " + record_->ipaddr + "   ..done");
}

// An AP whose shell starts privileged is asked these before paging is switched off.
void ApSession::before_ssh_enabled() {
  sendcommand("show inventory");
  sendcommand("show clock");
}

void ApSession::after_term_len() { sendcommand("debug capwap con cli"); }

void ApSession::uptime_to_datetime(const std::string& line) { record_->uptime_days = uptime_days(line); }

void ApSession::getapinfo() {
  parse_ap_version(sendcommand("show version"), *record_);
  try {
    record_->hostname = prompt_name_from_reply(sendcommand(""));
  } catch (const ApSessionException&) {
    throw;
  } catch (const SessionError& e) {
    throw ApSessionException(e.what());
  }
  record_->name_sanitize();
}

void ApSession::getcertinfo() { parse_ap_certificate(sendcommand("show crypto pki cert"), *record_, local_now()); }

}  // namespace marrik
