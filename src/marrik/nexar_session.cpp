// Second-generation controller session; see nexar_session.hpp.
#include "marrik/nexar_session.hpp"

#include <iostream>

#include "marrik/nexar_output.hpp"
#include "marrik/text.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

NexarSession::NexarSession(std::shared_ptr<Nexar> nexar, SessionTiming timing)
    : PrivilegedSession<Nexar>(std::move(nexar), timing) {
  login();
}

void NexarSession::uptime_to_datetime(const std::string& line) { record_->uptime_days = uptime_days(line); }

void NexarSession::getNexarinfo() {
  try {
    parse_nexar_version(sendcommand("show version"), *record_);
    record_->hostname = prompt_name_from_reply(sendcommand(""));
  } catch (const NexarSessionException&) {
    throw;
  } catch (const SessionError& e) {
    throw NexarSessionException(e.what());
  }
  record_->name_sanitize();
}

NexarSession::ApListing NexarSession::wlc_ap_list(std::optional<std::string> filter) {
  return ApListing(*this, std::move(filter));
}

std::shared_ptr<Ap> NexarSession::ApListing::next() {
  if (!lines_) lines_ = split_lines(session_.sendcommand("show ap summary"));
  Nexar& n = *session_.record_;
  while (pos_ < lines_->size()) {
    auto row = parse_nexar_ap_summary_line((*lines_)[pos_++]);
    if (!row) continue;
    std::cout << "Adding to ApList :  " << row->name << " " << row->model << " " << row->ethmac << " "
              << row->address << "\n"
              << std::flush;
    ++n.ap_count;
    if (filter_ && row->name.find(*filter_) == std::string::npos) continue;
    auto ap = std::make_shared<Ap>(ApParams{.hostname = row->name,
                                            .ipaddr = row->address,
                                            .basemac = "",
                                            .ethmac = row->ethmac,
                                            .nexar = session_.record_,
                                            .ap_pn = row->model});
    n.aps.set(row->name, ap);
    return ap;
  }
  return nullptr;
}

}  // namespace marrik
