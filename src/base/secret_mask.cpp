// See secret_mask.hpp.
#include "base/secret_mask.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace base {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::pair<std::string, std::string>> entries;  // longest secret first
};

// Never destroyed: workers may still log while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void add_masked(std::string secret, std::string shown) {
  if (secret.empty()) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.entries.emplace_back(std::move(secret), std::move(shown));
  // A secret that holds a shorter one is replaced whole before the shorter one is.
  std::stable_sort(r.entries.begin(), r.entries.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string mask_secrets(std::string_view text) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  std::string out(text);
  for (const auto& [secret, shown] : r.entries) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + shown.size()))
      out.replace(at, secret.size(), shown);
  }
  return out;
}

void clear_masked() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.entries.clear();
}

}  // namespace base
