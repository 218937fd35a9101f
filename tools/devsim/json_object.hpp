// Typed reading of one JSON object of a fleet file. Every read names the member's
// path in its error ("devices[3].ap.flash_files[2].size: expected a number"), an
// optional second object stands in for absent members (the fleet's "defaults"), and a
// final check refuses members no read asked for, so a misspelt key never silently
// becomes a default.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsim {

// Throws LabError "<path>: <what>".
[[noreturn]] void json_fail(const std::string& path, const std::string& what);
bool has_space(std::string_view s);

class JsonObject {
 public:
  // How a null is read: as a wrong type (fleet entries), or as if absent (AP data,
  // where a null object is an empty one and a null member an absent one).
  enum class Nulls { Refused, Absent };

  JsonObject(const nlohmann::json& j, std::string path, const nlohmann::json* fallback = nullptr,
             std::string fallback_path = {}, Nulls nulls = Nulls::Refused);

  const std::string& path() const { return path_; }
  // The path of a member, under the object it was read from.
  std::string path(std::string_view key) const;

  const nlohmann::json* get(std::string_view key);
  std::optional<std::string> text(std::string_view key);
  // A non-empty text without white space.
  std::optional<std::string> word(std::string_view key);
  std::optional<long long> integer(std::string_view key, long long lo, long long hi);
  // A whole number of zero or more.
  std::optional<long long> count(std::string_view key);
  std::optional<bool> flag(std::string_view key);
  // A byte count as "show file systems" prints it: a number, or "-" for none.
  std::optional<std::string> bytes_or_dash(std::string_view key);
  const nlohmann::json* array(std::string_view key);
  // An array of non-empty words without white space.
  std::optional<std::vector<std::string>> words(std::string_view key);
  // Refuses members that no read asked for.
  void finish() const;

 private:
  const nlohmann::json& j_;
  std::string path_;
  const nlohmann::json* fallback_;
  std::string fallback_path_;
  Nulls nulls_;
  std::set<std::string> read_;
  std::map<std::string, std::string> sources_;
};

}  // namespace devsim
