// The CLI session to an AP: login, enable, paging off and the CAPWAP console CLI on,
// then commands with time limits, the AP's model, versions, type and image family, and
// its device certificate. Its prompts, answers and opening commands are the
// kAccessPoint table; its failures are ApSessionExceptions. A session belongs to the
// AP worker that opened it.
#pragma once

#include <memory>

#include "marrik/ap.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/privileged_session.hpp"
#include "marrik/session_error.hpp"

namespace marrik {

class ApSession : public PrivilegedSession<Ap> {
 public:
  // Connects, logs in, enables, switches paging off and turns the CAPWAP console CLI on.
  // SSH checks the host key with the policy's host_keys.
  ApSession(std::shared_ptr<Ap> ap, const ConnectionPolicy& policy, SessionTiming timing = {});
  // The same over a connection that is already open, with the dialogue rules of the
  // record's mode; for tests that script the device.
  ApSession(std::shared_ptr<Ap> ap, std::unique_ptr<Transport> opened, SessionTiming timing = {},
            ConnectionPolicy policy = {});

  // Model, serial, versions, uptime, image family, type and prompt name into the record.
  void getapinfo();
  // The device certificate into the record.
  void getcertinfo();
  void uptime_to_datetime(const std::string& line);

  Ap& ap() { return *record_; }
};

}  // namespace marrik
