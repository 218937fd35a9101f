// Second-generation controller session; see nexar_session.hpp.
#include "marrik/nexar_session.hpp"

#include "base/console.hpp"
#include "marrik/nexar_output.hpp"
#include "base/text.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

using base::print_line;
using base::split_lines;

// Ties the shared login and command machinery to the second-generation controller's record and
// output parsers. Either constructor leaves the session logged in and enabled or throws; the other
// methods then send commands and store what the parsers find in the shared record.
NexarSession::NexarSession(std::shared_ptr<Nexar> nexar, const ConnectionPolicy& policy, SessionTiming timing)
    : PrivilegedSession<Nexar>(std::move(nexar), timing, policy, kSecondGenerationController) {
  login();
}

NexarSession::NexarSession(std::shared_ptr<Nexar> nexar, std::unique_ptr<Transport> opened, SessionTiming timing,
                           ConnectionPolicy policy)
    : PrivilegedSession<Nexar>(std::move(nexar), timing, std::move(policy), kSecondGenerationController) {
  start(std::move(opened));
}

void NexarSession::uptime_to_datetime(const std::string& line) { record_->uptime_days = uptime_days(line); }

void NexarSession::getNexarinfo() {
  parse_nexar_version(sendcommand("show version"), *record_);
  // The prompt name replaces the hostname, so name_sanitize() has to run after this or the
  // file-name form would keep the old name.
  record_->hostname = prompt_name_from_reply(sendcommand(""));
  record_->name_sanitize();
}

// The fetching callback captures this session, so the session must outlive any use the listing
// makes of it.
ApListing NexarSession::wlc_ap_list(std::optional<std::string> filter) {
  return ApListing(
      record_, [this] { return split_lines(sendcommand("show ap summary")); }, parse_nexar_ap_summary_line,
      [](const ApSummaryRow& row) {
        print_line("Adding to ApList :  " + row.name + " " + row.model + " " + row.ethmac + " " + row.address);
      },
      std::move(filter));
}

}  // namespace marrik
