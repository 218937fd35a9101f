// File lines of an AP's directory listings; see dir_listing.hpp.
#include "kelvarro/dir_listing.hpp"

#include "base/text.hpp"

namespace kelvarro {

std::optional<std::string> dir_file_name(std::string_view line) {
  std::vector<std::string> words = base::split_words(line);
  if (words.size() <= 7) return std::nullopt;
  return std::move(words.back());
}

}  // namespace kelvarro
