// Second-generation controller output; see nexar_output.hpp.
#include "marrik/nexar_output.hpp"

#include "marrik/ip_address.hpp"
#include "base/regex.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"
#include "marrik/uptime.hpp"

namespace marrik {

using base::Regex;
using base::split_lines;

// Turns the controller's raw text replies into record fields and AP rows by testing single lines
// against patterns. The functions share no state, and a line that fits no pattern is passed over,
// whereas a reply without a prompt throws.
void parse_nexar_version(std::string_view text, Nexar& nexar) {
  static const Regex banner(R"(Orvane Vorsk Software \[Sarnow\], (\w+) Software.* Version (\S+?)[\s,])");
  for (const std::string& line : split_lines(text)) {
    if (line.find("Orvane Vorsk Software") != std::string::npos) {
      if (auto m = banner.match(line)) {
        nexar.pn = (*m)[1];
        nexar.version = (*m)[2];
      }
    } else if (line.find("uptime is") != std::string::npos) {
      nexar.uptime_days = uptime_days(line);
    }
  }
}

std::string prompt_name_from_reply(std::string_view reply) {
  auto lines = split_lines(reply);
  if (lines.empty() || lines.back().empty()) throw SessionError("no prompt in the reply to an empty command");
  std::string last = lines.back();
  // The check above has ruled out an empty last line, which pop_back() needs.
  last.pop_back();
  return last;
}

std::optional<ApSummaryRow> parse_nexar_ap_summary_line(std::string_view line) {
  static const Regex row(
      R"((\S+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.+))");
  auto m = row.match(line);
  if (!m) return std::nullopt;
  for (int g : {8, 9, 10}) {
    if (is_ip_address((*m)[g])) return ApSummaryRow{(*m)[1], (*m)[3], (*m)[4], (*m)[g]};
  }
  return std::nullopt;
}

}  // namespace marrik
