// AP output; see ap_output.hpp.
#include "marrik/ap_output.hpp"

#include "marrik/ap_models.hpp"
#include "base/date_parse.hpp"
#include "base/regex.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

using base::DateParseError;
using base::contains;
using base::DateTime;
using base::Regex;
using base::days_between;
using base::given;
using base::parse_date;
using base::split;
using base::split_lines;
using base::strip;

namespace {

// The text between the first and the second colon (or the end), stripped.
std::string after_first_colon(const std::string& line) {
  // The split is at every colon, so a value that holds one itself is cut: "Name: a:b" gives "a".
  auto pieces = split(line, ":");
  if (pieces.size() < 2) throw ApSessionException("no ':' in line '" + strip(line) + "'");
  return strip(pieces[1]);
}

}  // namespace

std::string image_family(std::string_view pn) {
  std::string family;
  // There is no early exit: "OVN-V3850E" becomes vk38 through "OVN-V38", then vk36 through the
  // last rule. Unused slots must be skipped because an empty prefix would match every part number.
  for (const auto& rule : image_family_rules)
    for (std::string_view prefix : rule.prefixes)
      if (!prefix.empty() && pn.substr(0, prefix.size()) == prefix) family = rule.family;
  return family;
}

// One pass collects the fields but only keeps the version line, because how that line is cut
// depends on the type, which needs the part number. Fields set before a throw stay in the record.
void parse_ap_version(std::string_view text, Ap& ap) {
  static const Regex banner(R"(Orvane Vorsk Software, (\w+) Software.* Version (\S+?)[\s,])");
  static const Regex tillo(Ap::tillo_pn);
  std::optional<std::string> version_line;
  try {
    for (const std::string& line : split_lines(text)) {
      if (contains(line, "Orvane Vorsk Software")) {
        if (auto m = banner.match(line)) {
          ap.ap_family = (*m)[1];
          ap.vorsk_version = (*m)[2];
        }
      } else if (contains(line, "Product/Model Number")) {
        ap.pn = after_first_colon(line);
      } else if (contains(line, "Top Assembly Serial Number")) {
        ap.serial = after_first_colon(line);
      } else if (contains(line, "AP Running Image") || contains(line, "LWAPP image version")) {
        version_line = line;
      } else if (contains(line, "uptime is")) {
        ap.uptime_days = uptime_days(line);
      }
    }
  } catch (const ApSessionException&) {
    throw;
  } catch (const SessionError& e) {
    // Other session errors raised while reading the lines are converted, so the caller has one
    // exception type to handle; only the message survives.
    throw ApSessionException(e.what());
  }

  // The part number may already be in the record, for instance from the controller's listing, so a
  // reply without that line can still pass.
  if (!given(ap.pn)) throw ApSessionException("no part number (Product/Model Number) known for " + ap.hostname);
  const std::string pn = *ap.pn;
  if (std::string family = image_family(pn); !family.empty()) ap.imagename = family;
  ap.aptype = tillo.match(pn) ? "tillo" : "vorsk";

  if (version_line) {
    // This test relies on aptype being just "tillo" or "vorsk" so far. Were the chip types below
    // set first, "tillo_bcm" would take the other branch and be searched for the word "version".
    if (ap.aptype == "tillo") {
      ap.capwap_version = after_first_colon(*version_line);
    } else {
      auto pieces = split(*version_line, "version");
      if (pieces.size() < 2)
        throw ApSessionException("no 'version' in version line '" + strip(*version_line) + "'");
      ap.capwap_version = strip(pieces[1]);
    }
  }

  // The chip lists overrule the pattern's result: "OVN-V3800I-E" is "vorsk" until here and ends as
  // "tillo_qca", with its version already read by the Vorsk rule.
  bool bcm = false, qca = false;
  for (std::string_view model : bcm_models) bcm = bcm || contains(pn, model);
  for (std::string_view model : qca_models) qca = qca || contains(pn, model);
  if (bcm)
    ap.aptype = "tillo_bcm";
  else if (qca)
    ap.aptype = "tillo_qca";
}

void parse_ap_certificate(std::string_view text, Ap& ap, const DateTime& now) {
  // Headings switch the state, and lines count only under a device heading, so a CA certificate's
  // name and dates cannot overwrite the device's. With several device certificates, later values
  // replace earlier ones.
  enum { None, Device, Ca } state = None;
  for (const std::string& line : split(text, "\n")) {
    std::string s = strip(line);
    if (s == "Certificate" || s == "Router Self-Signed Certificate") state = Device;
    if (s == "CA Certificate") state = Ca;
    if (state != Device) continue;
    if (contains(line, "end")) {
      // Cut at "date:" and not at a colon, because the time that follows contains colons.
      auto pieces = split(line, "date:");
      if (pieces.size() < 2) throw ApSessionException("certificate end line without 'date:': '" + s + "'");
      try {
        DateTime end = parse_date(strip(pieces[1]), "%H:%M:%S %Z %b %d %Y");
        ap.certexpire = end;
        ap.certdaystogo = days_between(now, end);
      } catch (const DateParseError& e) {
        throw ApSessionException(e.what());
      }
    }
    if (contains(line, "Name")) ap.certsubject = after_first_colon(line);
    if (contains(line, "Associated Trustpoints")) {
      // These tests are independent, so the last match wins: a line naming both MIC and LSC gives
      // "LSC".
      if (contains(line, "MIC")) ap.certtype = "MIC";
      if (contains(line, "LSC")) ap.certtype = "LSC";
      if (contains(line, "SSC")) ap.certtype = "SSC";
    }
  }
  // Reached even when no device certificate was found, but not after an unreadable end date.
  ap.complete = true;
}

}  // namespace marrik
