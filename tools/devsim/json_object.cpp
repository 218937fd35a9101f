// Typed reading of fleet-file objects; see json_object.hpp.
#include "tools/devsim/json_object.hpp"

#include "tools/devsim/lab_error.hpp"

namespace devsim {

using nlohmann::json;

// Each typed reader fetches its member through get(), which notes the key as asked for and falls
// back to the second object, then checks the type and throws through json_fail() on a mismatch. An
// absent member gives an empty result, not an error, so the caller chooses the default. finish()
// compares the object's keys with those noted, so it must come after every read.
void json_fail(const std::string& path, const std::string& what) { throw LabError("", path + ": " + what); }

bool has_space(std::string_view s) { return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

// Both JSON objects are held by reference or pointer, not copied, so they must outlive this
// reader.
JsonObject::JsonObject(const json& j, std::string path, const json* fallback, std::string fallback_path,
                       Nulls nulls)
    : j_(j), path_(std::move(path)), fallback_(fallback), fallback_path_(std::move(fallback_path)), nulls_(nulls) {
  if (!j_.is_object() && !(nulls_ == Nulls::Absent && j_.is_null())) json_fail(path_, "expected an object");
}

// Depends on an earlier get() of the key: with fallback path "defaults", a key "x" found there
// gives "defaults.x"; a key not yet read is placed under this object's own path.
std::string JsonObject::path(std::string_view key) const {
  auto it = sources_.find(std::string(key));
  return (it == sources_.end() ? path_ : it->second) + "." + std::string(key);
}

const json* JsonObject::get(std::string_view key) {
  std::string k(key);
  // Noted before the lookup, so a member skipped as null still counts as known in finish().
  read_.insert(k);
  auto present = [&](const json& obj) -> const json* {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(k);
    if (it == obj.end() || (nulls_ == Nulls::Absent && it->is_null())) return nullptr;
    return &*it;
  };
  // The object's own member wins. Under Nulls::Refused that includes a null, which hides the
  // fallback and then fails the reader's type check.
  if (const json* v = present(j_)) return v;
  if (fallback_) {
    if (const json* v = present(*fallback_)) {
      sources_[k] = fallback_path_;
      return v;
    }
  }
  return nullptr;
}

std::optional<std::string> JsonObject::text(std::string_view key) {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) json_fail(path(key), "expected a string");
  return v->get<std::string>();
}

std::optional<std::string> JsonObject::word(std::string_view key) {
  auto t = text(key);
  if (t && (t->empty() || has_space(*t))) json_fail(path(key), "must be a non-empty word without white space");
  return t;
}

std::optional<long long> JsonObject::integer(std::string_view key, long long lo, long long hi) {
  const json* v = get(key);
  if (!v) return std::nullopt;
  // A number written as 5.0 is stored as floating point and refused here.
  if (!v->is_number_integer()) json_fail(path(key), "expected a whole number");
  long long n = v->get<long long>();
  if (n < lo || n > hi) json_fail(path(key), "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

std::optional<long long> JsonObject::count(std::string_view key) {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) json_fail(path(key), "expected a number");
  long long n = v->get<long long>();
  if (n < 0) json_fail(path(key), "must not be negative");
  return n;
}

std::optional<bool> JsonObject::flag(std::string_view key) {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) json_fail(path(key), "expected true or false");
  return v->get<bool>();
}

std::optional<std::string> JsonObject::bytes_or_dash(std::string_view key) {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (v->is_string() && v->get<std::string>() == "-") return "-";
  if (!v->is_number_integer() || v->get<long long>() < 0) json_fail(path(key), "expected a number or \"-\"");
  return std::to_string(v->get<long long>());
}

// The result points into the parsed document.
const json* JsonObject::array(std::string_view key) {
  const json* v = get(key);
  if (v && !v->is_array()) json_fail(path(key), "expected an array");
  return v;
}

// An empty array gives an empty list, distinct from the nullopt of an absent member.
std::optional<std::vector<std::string>> JsonObject::words(std::string_view key) {
  const json* v = array(key);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < v->size(); ++i) {
    const json& e = (*v)[i];
    std::string p = path(key) + "[" + std::to_string(i) + "]";
    if (!e.is_string()) json_fail(p, "expected a string");
    if (e.get<std::string>().empty() || has_space(e.get<std::string>()))
      json_fail(p, "must be a non-empty word without white space");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Checks this object's own keys only; unread members of the fallback pass.
void JsonObject::finish() const {
  if (!j_.is_object()) return;
  for (const auto& [key, value] : j_.items())
    if (!read_.count(key)) json_fail(path_ + "." + key, "unknown key");
}

}  // namespace devsim
