// The certificate stage; see ap_stage.hpp. (Being built: reads nothing yet.)
#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

void ap_cert_check(ApContext&) {}

}  // namespace kelvarro
