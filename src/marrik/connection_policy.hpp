// ConnectionPolicy: what the caller decides once for the device connections it opens —
// the host-key check of SSH connections, the most text one reply may hold and whether
// raw device text is echoed. A plain value: sessions copy it (the HostKeys are shared,
// not copied) and hand its parts to their transport and channel, so two callers in one
// process may connect under different rules at the same time.
#pragma once

#include <cstddef>
#include <memory>

#include "marrik/host_keys.hpp"

namespace marrik {

struct ConnectionPolicy {
  std::shared_ptr<HostKeys> host_keys{};  // SSH connections need it
  std::size_t output_limit = 0;           // most bytes one reply may hold; 0: none
  bool verbose = false;                   // echo raw device text on standard output
};

}  // namespace marrik
