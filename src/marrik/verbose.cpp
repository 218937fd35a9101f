// The verbose switch; see verbose.hpp.
#include "marrik/verbose.hpp"

#include <atomic>

namespace marrik {
namespace {
std::atomic<bool> verbose_on{false};
}

void set_verbose(bool on) { verbose_on.store(on); }
bool verbose() { return verbose_on.load(); }

}  // namespace marrik
