// Matching of command lines against a fault's command set.
#include "tools/devsim/faults.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace devsim {

// Compares command lines with runs of blanks reduced to one: contains needs the whole line to
// match, begins only its leading characters, so an entry "show ver" also covers "show version".
// Only the line is reduced here; the entries must already be in that form.
bool CommandSet::contains(std::string_view line) const {
  if (all) return true;
  const std::string cmd = base::join(base::split_words(line), " ");
  return std::find(commands.begin(), commands.end(), cmd) != commands.end();
}

bool CommandSet::begins(std::string_view line) const {
  if (all) return true;
  const std::string cmd = base::join(base::split_words(line), " ");
  for (const std::string& c : commands)
    if (cmd.starts_with(c)) return true;
  return false;
}

}  // namespace devsim
