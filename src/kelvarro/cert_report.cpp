// The certificate report writer; see reports.hpp. (Being built: writes nothing yet.)
#include "kelvarro/reports.hpp"

namespace kelvarro {

std::function<void(const ApCertResult&)> ap_cert_check_out(const RunEnvironment&, Counter&, Logger&) {
  return [](const ApCertResult&) {};
}

}  // namespace kelvarro
