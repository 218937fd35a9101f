// The MD5 stage of the flash check; see ap_stage.hpp. (Being built: verifies nothing yet.)
#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

std::optional<bool> ap_md5_getinfo(ApContext&) { return std::nullopt; }

}  // namespace kelvarro
