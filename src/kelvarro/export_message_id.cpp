// Message ids of exported documents; see export_message_id.hpp.
#include "kelvarro/export_message_id.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kelvarro {

std::string export_message_id(const std::string& run_time, const std::string& path) {
  constexpr std::size_t longest = 255;
  std::string id = run_time + " " + path;
  if (id.size() <= longest) return id;
  std::uint64_t digest = 14695981039346656037ull;  // 64-bit FNV-1a: stable from run to run and build to build
  for (unsigned char c : path) digest = (digest ^ c) * 1099511628211ull;
  char hex[18];
  std::snprintf(hex, sizeof hex, "#%016llx", static_cast<unsigned long long>(digest));
  const std::string head = run_time.substr(0, longest - 21) + " ...";  // a run time never comes near that
  const std::size_t room = longest - head.size() - 17;
  return head + path.substr(path.size() - std::min(room, path.size())) + hex;
}

}  // namespace kelvarro
