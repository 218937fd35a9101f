// Typed reading of the fields of a JSON message that another process sent: each field
// is looked up and checked for its type, and a missing or mistyped one is a
// MessageFieldError naming it, so that a message from a broken or foreign sender is
// refused as a whole before anything acts on it.
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvarro::json_fields {

using nlohmann::json;

class MessageFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& what);

const json& field(const json& o, const char* name);
const json& object_of(const json& o, const char* name);
std::string string_of(const json& o, const char* name);
base::Text text_of(const json& o, const char* name);  // null: absent
bool bool_of(const json& o, const char* name);
std::optional<bool> optional_bool_of(const json& o, const char* name);
std::int64_t int_of(const json& o, const char* name);
std::optional<double> optional_double_of(const json& o, const char* name);
std::vector<std::string> strings_of(const json& o, const char* name);

template <typename T>
std::optional<T> optional_int_of(const json& o, const char* name) {
  if (field(o, name).is_null()) return std::nullopt;
  return T(int_of(o, name));
}

// The value, or null when absent.
template <typename T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The object a message's text holds.
json parse_object(const std::string& text);
// A message's text: one line, non-ASCII kept as UTF-8, bytes that are not UTF-8 replaced.
std::string dump(const json& message);

}  // namespace kelvarro::json_fields
