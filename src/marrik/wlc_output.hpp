// What the first-generation controller's outputs mean: system information, the
// device certificate and the lines of its AP listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "marrik/wlc.hpp"

namespace marrik {

// "show sysinfo": System Name, Product Version and System Up Time into the record.
// Throws SessionError for a labelled line without ". " before its value.
void parse_wlc_sysinfo(std::string_view text, Wlc& wlc);

// "show certificate all": subject and end of the device certificate, and whole days
// from `now` to that end. Throws SessionError for an unreadable end line.
void parse_wlc_certificate(std::string_view text, Wlc& wlc, const base::DateTime& now);

// One line of "show ap summary"; nothing when the line is not an AP row.
struct ApSummaryRow {
  std::string name, model, ethmac, address;
};
std::optional<ApSummaryRow> parse_wlc_ap_summary_line(std::string_view line);

}  // namespace marrik
