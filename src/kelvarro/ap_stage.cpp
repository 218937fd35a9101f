// What the AP stages share; see ap_stage.hpp.
#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

std::string ap_prefix(const marrik::Ap& ap) {
  return base::pad_right(ap.hostname, 25) + ": " + base::pad_right(ap.pn.value_or(""), 20) + " - ";
}

}  // namespace kelvarro
