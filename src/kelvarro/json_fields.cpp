// Typed reading of message fields; see json_fields.hpp.
#include "kelvarro/json_fields.hpp"

namespace kelvarro::json_fields {

// Reads typed values out of a JSON message and turns each mismatch into one exception type,
// MessageFieldError. The typed readers look a value up through field, check its JSON type and only
// then convert it, so the library's own type errors do not arise there. parse_object is the way in
// from text and dump the way out.
void refuse(const std::string& what) { throw MessageFieldError(what); }

// Returns a reference into `o`, which must outlive it. A field holding null counts as present; a
// value that is not an object has no fields and is refused here too.
const json& field(const json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end()) refuse(std::string("no field \"") + name + "\"");
  return *it;
}

namespace {

// Gives messages such as "port" is not a whole number, with the name in quotes.
[[noreturn]] void mistyped(const char* name, const char* what) {
  refuse(std::string("\"") + name + "\" is not " + what);
}

}  // namespace

const json& object_of(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_object()) mistyped(name, "an object");
  return v;
}

std::string string_of(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_string()) mistyped(name, "a text");
  return v.get<std::string>();
}

// Only an explicit null reads as absent; a field left out is refused.
base::Text text_of(const json& o, const char* name) {
  if (field(o, name).is_null()) return std::nullopt;
  return string_of(o, name);
}

bool bool_of(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_boolean()) mistyped(name, "true or false");
  return v.get<bool>();
}

std::optional<bool> optional_bool_of(const json& o, const char* name) {
  if (field(o, name).is_null()) return std::nullopt;
  return bool_of(o, name);
}

std::int64_t int_of(const json& o, const char* name) {
  const json& v = field(o, name);
  // The check is on the JSON type, not the value: 3 passes, 3.0 is refused.
  if (!v.is_number_integer()) mistyped(name, "a whole number");
  return v.get<std::int64_t>();
}

std::optional<double> optional_double_of(const json& o, const char* name) {
  const json& v = field(o, name);
  if (v.is_null()) return std::nullopt;
  // Whole numbers pass here as well, so 5 reads as 5.0.
  if (!v.is_number()) mistyped(name, "a number");
  return v.get<double>();
}

std::vector<std::string> strings_of(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_array()) mistyped(name, "a list");
  std::vector<std::string> out;
  for (const json& e : v) {
    // One wrong element refuses the whole list; an empty list is valid.
    if (!e.is_string()) mistyped(name, "a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

json parse_object(const std::string& text) {
  json o;
  try {
    o = json::parse(text);
  } catch (const json::exception& e) {
    refuse(std::string("not JSON (") + e.what() + ")");
  }
  // Valid JSON such as [1] still fails here, since the field readers need an object.
  if (!o.is_object()) refuse("not an object");
  return o;
}

// The replace handler matters: the library's default throws on text that is not UTF-8.
std::string dump(const json& message) {
  // Device text is valid UTF-8 by the time it travels (the channel decodes it); a name
  // from a settings file may not be, and then costs its bad bytes only.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kelvarro::json_fields
