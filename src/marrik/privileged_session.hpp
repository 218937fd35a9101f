// The session shape shared by the second-generation controller and the AP, both of
// which run Vorsk-style CLIs: "Username:"/"Password:" over Telnet, a user prompt ending
// in ">", "enable" to a privileged prompt ending in "#", paging switched off per session
// and "[confirm]" questions. The dialogues are written here once; what differs between
// the two kinds (device word, error kind, opening commands, extra steps) is the
// DeviceKind table each session passes in. The session owns its transport and the
// Channel it reads through, and keeps a copy of the caller's ConnectionPolicy for them.
// A session belongs to the worker that opened it and is never shared.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrik/channel.hpp"
#include "marrik/cli_exchange.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/device_kind.hpp"
#include "marrik/transport.hpp"

namespace marrik {

// Time limits of a session; tests shorten them to test the rules without waiting.
struct SessionTiming {
  Seconds cmd_timeout{20};                      // command time limit
  std::chrono::milliseconds ssh_timeout{15000};  // receive time limit of the SSH channel
};

template <class Record>
class PrivilegedSession {
 public:
  virtual ~PrivilegedSession();
  PrivilegedSession(const PrivilegedSession&) = delete;
  PrivilegedSession& operator=(const PrivilegedSession&) = delete;

  int login(int maxtries = 10);
  int enable(int maxtries = 5);
  void close();
  // The raw text of the command up to `until`; an empty `until` returns "" at once.
  std::string sendcommand(const std::string& command, const std::string& until = "#",
                          std::optional<long> timeout = std::nullopt);
  // A short description of the SSH connection (cipher, active), or the Telnet peer.
  std::string describe() const;

  int login_status = 0;
  int enable_status = 0;
  Seconds cmd_timeout{20};
  std::chrono::milliseconds ssh_timeout{15000};
  const std::vector<std::string> login_match;

 protected:
  PrivilegedSession(std::shared_ptr<Record> record, SessionTiming timing, ConnectionPolicy policy,
                    const DeviceKind& kind);
  // Takes a connection that is already open and runs the set-up that follows the
  // connect (dialogues by the rules of the record's mode, enable, opening commands).
  int start(std::unique_ptr<Transport> opened, int maxtries = 10);
  // Throws the kind's error, naming the device and the transport.
  [[noreturn]] void raise(const std::string& message) const;

  std::shared_ptr<Record> record_;

 private:
  using CommandForm = std::string (*)(Channel&, std::string_view, std::string_view, std::optional<long>,
                                      const TimedForm&);

  void login_telnet(int maxtries);
  void enable_telnet(int maxtries);
  void enable_ssh(int maxtries);
  ExpectResult wait_prompt(std::chrono::milliseconds limit);
  std::string where() const;

  const DeviceKind& kind_;
  const ConnectionPolicy policy_;
  // The channel refers to the transport: declared after it, so destroyed before it.
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Channel> channel_;
  bool telnet_ = false;
  CommandForm command_form_ = nullptr;
};

}  // namespace marrik
