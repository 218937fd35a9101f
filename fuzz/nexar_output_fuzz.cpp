// The second-generation controller's readers: the version banner, the prompt name
// from the reply to an empty command, and the rows of "show ap summary".
#include <cstdint>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "marrik/nexar.hpp"
#include "marrik/nexar_output.hpp"
#include "marrik/session_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  marrik::Nexar nexar({.hostname = "core-fuzz", .ipaddr = "2001:db8::1", .mode = "ssh", .generation = 2});
  try {
    marrik::parse_nexar_version(text, nexar);
  } catch (const marrik::SessionError&) {
  }
  try {
    const std::string name = marrik::prompt_name_from_reply(text);
    fuzz::check(name.size() < text.size());
  } catch (const marrik::SessionError&) {
  }
  for (const std::string& line : base::split_lines(text)) {
    if (auto row = marrik::parse_nexar_ap_summary_line(line)) fuzz::check(!row->address.empty());
  }
  return 0;
}
