// The CLI session to a second-generation controller: login (and enable) on a Vorsk-style
// CLI, the version banner, the prompt name and the AP listing. Its prompts, answers and
// opening commands are the kSecondGenerationController table; its failures are
// NexarSessionExceptions. A session belongs to the
// controller worker that opened it and is never shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrik/ap_listing.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/nexar.hpp"
#include "marrik/privileged_session.hpp"
#include "marrik/session_error.hpp"

namespace marrik {

class NexarSession : public PrivilegedSession<Nexar> {
 public:
  // Connects, logs in, enables and switches paging off.
  // SSH checks the host key with the policy's host_keys.
  NexarSession(std::shared_ptr<Nexar> nexar, const ConnectionPolicy& policy, SessionTiming timing = {});
  // The same over a connection that is already open, with the dialogue rules of the
  // record's mode; for tests that script the device.
  NexarSession(std::shared_ptr<Nexar> nexar, std::unique_ptr<Transport> opened, SessionTiming timing = {},
               ConnectionPolicy policy = {});

  // Model word, version, uptime and prompt name into the record.
  void getNexarinfo();
  void uptime_to_datetime(const std::string& line);

  // The controller's APs, one at a time (see ApListing).
  ApListing wlc_ap_list(std::optional<std::string> filter = std::nullopt);

  Nexar& nexar() { return *record_; }
};

}  // namespace marrik
