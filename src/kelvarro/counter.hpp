// A multiset of counts keyed by text, shared by every thread of a run. Additions
// are atomic; keys remember the order in which they were first counted, which
// breaks ties when the summary lists them by falling count.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ordered_map.hpp"

namespace kelvarro {

class Counter {
 public:
  void add(const std::string& key, std::int64_t n = 1);
  // A key never counted reads as 0.
  std::int64_t get(const std::string& key) const;
  // Every key with its count, by falling count; equal counts keep first-counted order.
  std::vector<std::pair<std::string, std::int64_t>> most_common() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  base::OrderedMap<std::string, std::int64_t> counts_;
};

}  // namespace kelvarro
