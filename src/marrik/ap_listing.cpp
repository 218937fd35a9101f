// A controller's AP listing; see ap_listing.hpp.
#include "marrik/ap_listing.hpp"

#include "base/text.hpp"

namespace marrik {

// Each call to next() moves one cursor on through the fetched lines until a row yields a record,
// so ap_count and the announcements cover only the rows passed so far; the count is complete once
// next() has returned nullptr.
ApListing::ApListing(std::shared_ptr<Controller> owner, Fetch fetch, Parse parse, Announce announce,
                     std::optional<std::string> filter)
    : owner_(std::move(owner)),
      fetch_(std::move(fetch)),
      parse_(std::move(parse)),
      announce_(std::move(announce)),
      filter_(std::move(filter)) {}

std::shared_ptr<Ap> ApListing::next() {
  // An empty reply still fills the optional, so a listing without rows is not requested again.
  if (!lines_) lines_ = fetch_();
  while (pos_ < lines_->size()) {
    auto row = parse_((*lines_)[pos_++]);
    if (!row) continue;
    announce_(*row);
    ++owner_->ap_count;
    if (filter_ && row->name.find(*filter_) == std::string::npos) continue;
    if (base::has_control_char(row->name)) {
      if (refuse_) refuse_(*row);
      continue;
    }
    // No mode or port is passed: the owner makes that valid, and its AP credentials and ap_mode
    // are copied at this moment.
    auto ap = std::make_shared<Ap>(ApParams{.hostname = row->name,
                                            .ipaddr = row->address,
                                            .basemac = "",
                                            .ethmac = row->ethmac,
                                            .controller = owner_,
                                            .ap_pn = row->model});
    owner_->aps.set(row->name, ap);
    return ap;
  }
  return nullptr;
}

}  // namespace marrik
