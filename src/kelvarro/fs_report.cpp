// The file-system report writer; see reports.hpp. (Being built: writes nothing yet.)
#include "kelvarro/reports.hpp"

namespace kelvarro {

std::function<void(const FsckResult&)> ap_check_fs_out(const RunEnvironment&, Counter&, Logger&) {
  return [](const FsckResult&) {};
}

}  // namespace kelvarro
