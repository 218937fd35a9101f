// The layout of the run's JSON files: one line, ", " between members and ": " between
// a key and its value, plain ASCII (every other character as a \u escape, a surrogate
// pair above U+FFFF), no line end. The layout is fixed to the character, so it is
// written here rather than by a library's dump.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelvarro {

// A quoted JSON string of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::string json_string(std::string_view utf8);

// A real number in its shortest round-tripping form: fixed notation with ".0" on whole
// values from 1e-4 up to 1e16, exponent notation ("1e+16", "1e-05") outside.
std::string json_real(double value);

// Any JSON value, members in their stored order.
std::string json_value(const nlohmann::ordered_json& value);

}  // namespace kelvarro
