// The flash check stage; see ap_stage.hpp. (Being built: records nothing yet.)
#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

void ap_check_fs(ApContext&) {}

}  // namespace kelvarro
