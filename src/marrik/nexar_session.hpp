// The CLI session to a second-generation controller: login (and enable) on a Vorsk-style
// CLI, the version banner, the prompt name and the AP listing. A session belongs to the
// controller worker that opened it and is never shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrik/ap.hpp"
#include "marrik/nexar.hpp"
#include "marrik/privileged_session.hpp"
#include "marrik/session_error.hpp"

namespace marrik {

class NexarSession : public PrivilegedSession<Nexar> {
 public:
  // Connects, logs in, enables and switches paging off.
  explicit NexarSession(std::shared_ptr<Nexar> nexar, SessionTiming timing = {});

  // Model word, version, uptime and prompt name into the record.
  void getNexarinfo();
  void uptime_to_datetime(const std::string& line);

  // The controller's APs, produced one at a time; the listing is read when the first
  // one is asked for (see WlcSession::ApListing).
  class ApListing {
   public:
    std::shared_ptr<Ap> next();  // nullptr at the end

   private:
    friend class NexarSession;
    ApListing(NexarSession& s, std::optional<std::string> filter) : session_(s), filter_(std::move(filter)) {}
    NexarSession& session_;
    std::optional<std::string> filter_;
    std::optional<std::vector<std::string>> lines_;
    std::size_t pos_ = 0;
  };
  ApListing wlc_ap_list(std::optional<std::string> filter = std::nullopt);

  Nexar& nexar() { return *record_; }

 protected:
  [[noreturn]] void raise(const std::string& message) const override { throw NexarSessionException(message); }
  std::string device_word() const override { return "Nexar"; }
};

}  // namespace marrik
