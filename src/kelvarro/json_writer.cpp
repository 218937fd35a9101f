// See json_writer.hpp.
#include "kelvarro/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelvarro {
namespace {

void escape_unit(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// Decodes one UTF-8 character at s[i]; returns its length, or 0 for a byte that does
// not start a well-formed character (overlong forms and surrogates included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Plain char may be signed, and bytes from 0x80 up would then fail the range comparisons.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  // The length check also keeps the loop below from reading past the end when the text stops
  // inside a character.
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the payload bits of the first byte; each later byte adds six. For C3 A9, C3 leaves 3,
  // and 3 shifted by 6 plus 0x29 gives U+00E9.
  cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  // Refuses values that a shorter form could hold: E0 80 AF would give 0x2F. ED A0 80 would give
  // the surrogate D800.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp < 0xe000))
    return 0;
  return len;
}

}  // namespace

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20)
            escape_unit(out, c);
          else
            out += char(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = decode(utf8, i, cp);
    // Skips just one byte, so good text after a bad byte is kept: C3 followed by "A" gives U+FFFD
    // and then "A".
    if (len == 0) cp = 0xfffd, len = 1;
    if (cp > 0xffff) {
      // Splits the 20 bits left into two halves: U+1F600 leaves 0xF600, which gives d83d and de00.
      cp -= 0x10000;
      escape_unit(out, 0xd800 + unsigned(cp >> 10));
      escape_unit(out, 0xdc00 + unsigned(cp & 0x3ff));
    } else {
      escape_unit(out, unsigned(cp));
    }
    i += len;
  }
  return out + "\"";
}

std::string json_real(double value) {
  // Must come first: the text for these values has no exponent for the code below to parse.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
  // The shortest digits that read back as the value, then placed by the exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string sci(buf, end);
  const std::size_t e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string sign, digits;
  for (char ch : sci.substr(0, e)) {
    if (ch == '-') sign = "-";
    else if (ch != '.') digits += ch;
  }
  // 1e16 has exponent 16 and becomes "1e+16"; 0.000015 has exponent -5 and becomes "1.5e-05".
  if (exponent < -4 || exponent >= 16) {
    std::string mantissa = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "");
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return sign + mantissa + exp;
  }
  // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
  if (exponent < 0) return sign + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  const std::size_t whole = std::size_t(exponent) + 1;
  // 1200 has digits "12" and four whole places, so it is padded to "1200.0"; 12.5 has "125" and
  // two, so the point goes inside.
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string json_value(const nlohmann::ordered_json& value) {
  using nlohmann::ordered_json;
  switch (value.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case ordered_json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the int64 range print unchanged.
    case ordered_json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float: return json_real(value.get<double>());
    case ordered_json::value_t::string: return json_string(value.get_ref<const std::string&>());
    case ordered_json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + json_value(value[i]);
      return out + "]";
    }
    case ordered_json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        out += (first ? "" : ", ") + json_string(k) + ": " + json_value(v);
        first = false;
      }
      return out + "}";
    }
    default: return "null";  // binary values and discarded ones do not come from a parse
  }
}

}  // namespace kelvarro
