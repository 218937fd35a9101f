// The MD5 report writer; see reports.hpp. (Being built: writes nothing yet.)
#include "kelvarro/reports.hpp"

namespace kelvarro {

std::function<void(const Md5Row&)> ap_md5_out(const RunEnvironment&, Md5Tally&, Counter&, Logger&) {
  return [](const Md5Row&) {};
}

}  // namespace kelvarro
