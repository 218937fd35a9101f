// Reading of yes/no words; see str2bool.hpp.
#include "kelvarro/str2bool.hpp"

#include "base/text.hpp"

namespace kelvarro {

bool str2bool(std::string_view text) {
  const std::string word = base::to_lower(text);
  return word == "yes" || word == "true" || word == "t" || word == "1";
}

}  // namespace kelvarro
