// The CLI session to an AP: login, enable, paging off and the CAPWAP console CLI on,
// then commands with time limits, the AP's model, versions, type and image family, and
// its device certificate. A session belongs to the AP worker that opened it.
#pragma once

#include <memory>

#include "marrik/ap.hpp"
#include "marrik/privileged_session.hpp"
#include "marrik/session_error.hpp"

namespace marrik {

class ApSession : public PrivilegedSession<Ap> {
 public:
  // Connects, logs in, enables, switches paging off and turns the CAPWAP console CLI on.
  explicit ApSession(std::shared_ptr<Ap> ap, SessionTiming timing = {});

  // Model, serial, versions, uptime, image family, type and prompt name into the record.
  void getapinfo();
  // The device certificate into the record.
  void getcertinfo();
  void uptime_to_datetime(const std::string& line);

  Ap& ap() { return *record_; }

 protected:
  [[noreturn]] void raise(const std::string& message) const override { throw ApSessionException(message); }
  std::string device_word() const override { return "AP"; }
  void after_ssh_connect() override;
  void before_ssh_enabled() override;
  void after_term_len() override;
};

}  // namespace marrik
