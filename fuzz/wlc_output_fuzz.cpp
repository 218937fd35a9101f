// The first-generation controller's readers: "show sysinfo", "show certificate all"
// and the rows of "show ap summary". The first input byte sets the clock's day of
// month for the days-to-go count; the rest is the device's text.
#include <cstdint>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "marrik/session_error.hpp"
#include "marrik/wlc.hpp"
#include "marrik/wlc_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const base::DateTime now{.year = 2026, .month = 12, .day = in.byte() % 28 + 1, .hour = 12};
  const std::string_view text = in.rest();

  marrik::Wlc wlc({.hostname = "wlc-fuzz", .ipaddr = "192.0.2.1", .mode = "ssh", .generation = 1});
  try {
    marrik::parse_wlc_sysinfo(text, wlc);
  } catch (const marrik::SessionError&) {
  }
  try {
    marrik::parse_wlc_certificate(text, wlc, now);
  } catch (const marrik::SessionError&) {
  }
  for (const std::string& line : base::split(text, "\n")) (void)marrik::parse_wlc_ap_summary_line(line);
  return 0;
}
