// The "uptime is" line reader: any text gives a finite number of days or SessionError.
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "marrik/session_error.hpp"
#include "marrik/uptime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const double days = marrik::uptime_days(fuzz::as_text(data, size));
    fuzz::check(std::isfinite(days));
  } catch (const marrik::SessionError&) {
  }
  return 0;
}
