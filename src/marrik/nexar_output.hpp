// What the second-generation controller's outputs mean: the version banner with its
// uptime, the prompt name, and the lines of its AP listing. The AP session reads its
// prompt name the same way.
#pragma once

#include <optional>
#include <string_view>

#include "marrik/nexar.hpp"
#include "marrik/wlc_output.hpp"

namespace marrik {

// "show version": model word and version from the Vorsk banner, uptime in days.
void parse_nexar_version(std::string_view text, Nexar& nexar);

// The device's name from its reply to an empty command: the last line without its
// last character (the "#"). Throws SessionError for an empty reply.
std::string prompt_name_from_reply(std::string_view reply);

// One line of "show ap summary"; the address is the first of the eighth to tenth
// fields that is a valid IPv4 or IPv6 address. Nothing when the line is not an AP row
// or has no address in those fields.
std::optional<ApSummaryRow> parse_nexar_ap_summary_line(std::string_view line);

}  // namespace marrik
