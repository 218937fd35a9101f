// Closest-word hints; see nearest_word.hpp.
#include "kelvarro/nearest_word.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace kelvarro {

// The optimal-string-alignment form of the Damerau distance, over three rows.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // While row i is filled, previous holds row i-1 and before row i-2, which only the swap case
  // reads.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // Two crossed neighbours cost one edit on top of the prefixes before both: "ab" to "ba"
      // gives before[0] + 1 = 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // The order of the two swaps matters: they move each row back one place and leave the oldest
    // as current, to be overwritten.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  // The last swap left the finished row here; with an empty a it is still row 0, giving b.size().
  return previous[b.size()];
}

std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string typed = base::to_lower(word);
  // Words of up to 5 characters allow 1 edit, longer ones 2.
  const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, typed.size() / 3));
  std::optional<std::string> best;
  // Starting one above the limit lets the strict comparison below reject distant candidates and
  // keep the first of equals.
  std::size_t best_distance = allowed + 1;
  for (const std::string& candidate : candidates) {
    // Each edit changes the length by one at most; a long key costs no table.
    const std::size_t longer = std::max(typed.size(), candidate.size());
    if (longer - std::min(typed.size(), candidate.size()) > allowed) continue;
    const std::size_t d = edit_distance(typed, base::to_lower(candidate));
    if (d > 0 && d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace kelvarro
