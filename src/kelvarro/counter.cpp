// Counter; see counter.hpp.
#include "kelvarro/counter.hpp"

#include <algorithm>

namespace kelvarro {

// Keeps running totals in one map whose mutex each method holds while touching it, so additions to
// the same key from several threads sum up instead of overwriting one another.
void Counter::add(const std::string& key, std::int64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto* v = counts_.find(key))
    *v += n;
  else
    counts_.set(key, n);
}

std::int64_t Counter::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = counts_.find(key);
  return v ? *v : 0;
}

std::vector<std::pair<std::string, std::int64_t>> Counter::most_common() const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out.assign(counts_.begin(), counts_.end());
  }
  // Sorts the copy after the lock is released, so adders need not wait; stability keeps equal
  // counts in map order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::size_t Counter::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_.size();
}

}  // namespace kelvarro
