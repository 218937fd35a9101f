// Column layouts of the controllers' AP listings.
#include "tools/devsim/ap_summary.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace devsim {
namespace {

using Row = std::vector<std::string>;

// Pads every column to its widest cell; columns are at least two blanks apart, which
// the first generation's layout needs after the location.
std::string table(const Row& header, const std::vector<Row>& rows, bool trailing_blanks) {
  // Widths are counted with char_count, not size(), and cover the header as well as the rows:
  // "Slots" keeps its column 5 wide over one-digit cells. Each row needs at least as many cells as
  // the header, since r[c] is read without a check.
  std::vector<std::size_t> width(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    width[c] = base::char_count(header[c]);
    for (const auto& r : rows) width[c] = std::max(width[c], base::char_count(r[c]));
  }
  auto line = [&](const Row& r, bool last_padded) {
    std::string out;
    for (std::size_t c = 0; c < r.size(); ++c) {
      bool last = c + 1 == r.size();
      // Only the last cell can go unpadded; the others must be padded or the columns after them
      // would shift.
      out += last && !last_padded ? r[c] : base::pad_right(r[c], width[c]);
      if (!last) out += "  ";
    }
    if (last_padded) out += "  ";
    return out + "\n";
  };
  std::string out = base::rstrip(line(header, false)) + "\n";
  std::string rule;
  // The dashes take the final widths and the same two-blank gaps as the rows, so the rule shows
  // where each column starts.
  for (std::size_t c = 0; c < header.size(); ++c) rule += std::string(width[c], '-') + (c + 1 < header.size() ? "  " : "");
  out += rule + "\n";
  for (const auto& r : rows) out += line(r, trailing_blanks);
  return out;
}

std::string count_line(const Device& controller) {
  // Counted from the same list the rows are built from, so the two agree.
  return "Number of APs: " + std::to_string(controller.listed_aps.size()) + "\n\n";
}

}  // namespace

std::string gen1_ap_summary(const Device& controller) {
  std::vector<Row> rows;
  // The cells must stay in the order of the header names below. The country is the controller's,
  // so it is the same in every row.
  for (const auto& ap : controller.listed_aps)
    rows.push_back({ap.name, std::to_string(ap.slots), ap.model, ap.eth_mac, ap.location,
                    controller.country, ap.address, std::to_string(ap.clients)});
  return count_line(controller) +
         table({"AP Name", "Slots", "AP Model", "Ethernet MAC", "Location", "Country",
                "IP Address", "Clients"},
               rows, false);
}

std::string gen2_ap_summary(const Device& controller) {
  std::vector<Row> rows;
  // The state is the fixed word "Registered", and the client count is not shown in this layout.
  for (const auto& ap : controller.listed_aps)
    rows.push_back({ap.name, std::to_string(ap.slots), ap.model, ap.eth_mac, ap.radio_mac,
                    ap.location, controller.country, ap.address, "Registered"});
  return count_line(controller) +
         table({"AP Name", "Slots", "AP Model", "Ethernet MAC", "Radio MAC", "Location",
                "Country", "IP Address", "State"},
               rows, true);
}

}  // namespace devsim
