// A controller's AP listing, produced one AP at a time. Nothing is sent until the
// first AP is asked for; then the whole listing is read, and every later AP comes from
// that text. Every AP row counts in the controller's ap_count; only APs whose name
// contains the filter (case-sensitive) are stored in its aps map and produced. The
// two controller generations differ in the listing's line cutting, row layout and the
// line printed per row, which they pass in.
//
// A row whose name holds a control character (base::has_control_char) is counted but
// never produced nor stored: the name would go back to devices in commands, where a
// line-editing CLI acts on it. The caller learns of each such row through on_refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marrik/ap.hpp"
#include "marrik/controller.hpp"
#include "marrik/wlc_output.hpp"

namespace marrik {

class ApListing {
 public:
  using Fetch = std::function<std::vector<std::string>()>;  // sends the command, cuts the reply
  using Parse = std::function<std::optional<ApSummaryRow>(std::string_view line)>;
  using Announce = std::function<void(const ApSummaryRow&)>;  // the line printed per row
  using Refuse = std::function<void(const ApSummaryRow&)>;    // a row whose name cannot be used

  ApListing(std::shared_ptr<Controller> owner, Fetch fetch, Parse parse, Announce announce,
            std::optional<std::string> filter);
  // The next AP that passes the filter, or nullptr at the end.
  std::shared_ptr<Ap> next();
  void on_refused(Refuse refuse) { refuse_ = std::move(refuse); }

 private:
  std::shared_ptr<Controller> owner_;
  Fetch fetch_;
  Parse parse_;
  Announce announce_;
  Refuse refuse_;
  std::optional<std::string> filter_;
  std::optional<std::vector<std::string>> lines_;
  std::size_t pos_ = 0;
};

}  // namespace marrik
