// The JSON writer: what it writes is plain ASCII that a JSON parser reads back as the
// value written. Three parts, picked by the first input byte:
//  0: the rest as text; well-formed UTF-8 reads back unchanged, anything else still
//     gives one valid JSON string;
//  1: the rest as JSON (when it parses): written again and read back equal;
//  2: eight bytes as a double: a finite one reads back as the same double.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_input.hpp"
#include "kelvarro/json_writer.hpp"

namespace {

bool ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7F || c == '\n') return false;
  return true;
}

// True when no number in the value is a NaN or an infinity (which JSON cannot hold).
bool finite(const nlohmann::ordered_json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  for (const auto& e : v) {
    if (&e == &v) break;
    if (!finite(e)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.byte() % 3) {
    case 0: {
      const std::string_view text = in.rest();
      const std::string out = kelvarro::json_string(text);
      fuzz::check(ascii(out));
      const auto back = nlohmann::json::parse(out, nullptr, false);
      fuzz::check(back.is_string());
      if (fuzz::valid_utf8(text)) fuzz::check(back.get<std::string>() == text);
      break;
    }
    case 1: {
      const auto value = nlohmann::ordered_json::parse(in.rest(), nullptr, false);
      if (value.is_discarded() || !finite(value)) break;
      const std::string out = kelvarro::json_value(value);
      fuzz::check(ascii(out));
      const auto back = nlohmann::ordered_json::parse(out, nullptr, false);
      fuzz::check(!back.is_discarded());
      fuzz::check(back == value);
      break;
    }
    default: {
      const std::string_view raw = in.take(sizeof(double));
      if (raw.size() < sizeof(double)) break;
      double d;
      std::memcpy(&d, raw.data(), sizeof d);
      if (!std::isfinite(d)) break;
      const std::string out = kelvarro::json_real(d);
      const auto back = nlohmann::json::parse(out, nullptr, false);
      fuzz::check(back.is_number());
      fuzz::check(back.get<double>() == d);
      break;
    }
  }
  return 0;
}
