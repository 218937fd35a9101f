// An AP's "show version" and "show crypto pki cert" readers, and the image family of a
// part number. The first input byte sets the clock's day of month for the days-to-go
// count; the rest is the device's text.
#include <cstdint>

#include "fuzz_input.hpp"
#include "marrik/ap.hpp"
#include "marrik/ap_output.hpp"
#include "marrik/session_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const base::DateTime now{.year = 2026, .month = 12, .day = in.byte() % 28 + 1, .hour = 12};
  const std::string_view text = in.rest();

  marrik::Ap ap({.hostname = "ap-fuzz", .ipaddr = "192.0.2.10", .mode = "ssh"});
  try {
    marrik::parse_ap_version(text, ap);
    // A banner that was accepted named a part number.
    fuzz::check(base::given(ap.pn));
  } catch (const marrik::ApSessionException&) {
  }
  (void)marrik::image_family(text);

  marrik::Ap cert_ap({.hostname = "ap-fuzz", .ipaddr = "192.0.2.10", .mode = "ssh"});
  try {
    marrik::parse_ap_certificate(text, cert_ap, now);
  } catch (const marrik::ApSessionException&) {
  }
  return 0;
}
