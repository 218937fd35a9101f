// First-generation controller output; see wlc_output.hpp.
#include "marrik/wlc_output.hpp"

#include "base/date_parse.hpp"
#include "base/regex.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"

namespace marrik {

using base::DateParseError;
using base::DateTime;
using base::Regex;
using base::days_between;
using base::parse_date;
using base::split;
using base::strip;

namespace {

// The value of a "Label......... value" line: what follows the first ". ".
std::string dotted_value(const std::string& line) {
  // "System Name...... north" splits at the last dot and its space, so the second piece is
  // "north". A line without that pair gives one piece and throws.
  auto pieces = split(line, ". ");
  if (pieces.size() < 2) throw SessionError("no value in line '" + strip(line) + "'");
  return strip(pieces[1]);
}

// The text between the first and the second colon (or the end), stripped.
std::string after_first_colon(const std::string& line) {
  // "Certificate Name: Orvane SHA1 device cert" gives "Orvane SHA1 device cert".
  auto pieces = split(line, ":");
  if (pieces.size() < 2) throw SessionError("no ':' in line '" + strip(line) + "'");
  return strip(pieces[1]);
}

}  // namespace

// A label that is absent leaves its field as it was, and a repeated one overwrites it. The
// hostname from the settings is replaced by the name the controller reports.
void parse_wlc_sysinfo(std::string_view text, Wlc& wlc) {
  for (const std::string& line : split(text, "\n")) {
    if (line.find("System Name") != std::string::npos) wlc.hostname = dotted_value(line);
    if (line.find("Product Version") != std::string::npos) wlc.version = dotted_value(line);
    if (line.find("System Up Time") != std::string::npos) wlc.uptime = dotted_value(line);
  }
}

// Walks the listing as a small state machine: only lines between the device certificate's heading
// and its end line, or a "CA cert" line, are read. Without that heading the record stays
// unchanged.
void parse_wlc_certificate(std::string_view text, Wlc& wlc, const DateTime& now) {
  enum { None, Device, Ca } state = None;
  for (const std::string& line : split(text, "\n")) {
    std::string s = strip(line);
    // The state changes before the check below, so the heading line itself still supplies
    // certsubject.
    if (s == "Certificate Name: Orvane SHA1 device cert") state = Device;
    if (s == "CA cert") state = Ca;
    if (state != Device) continue;
    if (line.find("Certificate Name") != std::string::npos) wlc.certsubject = after_first_colon(line);
    if (line.find("End") != std::string::npos) {
      // Split on the whole label, not on ":", because the time of day after it has colons too.
      auto pieces = split(line, "End   :");
      if (pieces.size() < 2) throw SessionError("certificate end line without 'End   :': '" + s + "'");
      DateTime end;
      try {
        end = parse_date(strip(pieces[1]), "%b %d %H:%M:%S %Y %Z");
      } catch (const DateParseError& e) {
        // Turned into a SessionError so that a bad date reaches the caller like the other
        // unreadable lines.
        throw SessionError(e.what());
      }
      wlc.certexpire = end;
      wlc.certdaystogo = days_between(now, end);
      // Leaving the section here keeps a later "End" line from replacing this date.
      state = None;
    }
  }
}

std::optional<ApSummaryRow> parse_wlc_ap_summary_line(std::string_view line) {
  // Group 4 is the repeated pair inside the MAC address, and groups 5 and 6 are columns the row
  // does not keep, so the address is group 7. Group 5 may contain spaces; two whitespace
  // characters must separate it from the two-character column.
  static const Regex row(R"((\S+)\s+\d+\s+(\S+)\s+((\w{2}:){5}\w{2})\s+(.*)\s\s(\w{2})\s+(\S+)\s+\d+)");
  auto m = row.match(line);
  if (!m) return std::nullopt;
  return ApSummaryRow{(*m)[1], (*m)[2], (*m)[3], (*m)[7]};
}

}  // namespace marrik
