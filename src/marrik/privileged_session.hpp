// The session shape shared by the second-generation controller and the AP, both of
// which run Vorsk-style CLIs: "Username:"/"Password:" over Telnet, a user prompt ending
// in ">", "enable" to a privileged prompt ending in "#", "term len 0" for paging and
// "[confirm]" questions. The two sessions differ in their device word, their error kind
// and a few set-up steps, which they supply through the hooks below. A session belongs
// to the worker that opened it and is never shared.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrik/cli_exchange.hpp"
#include "marrik/ssh.hpp"
#include "marrik/telnet.hpp"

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
  const std::vector<std::string> login_match{"Username:", "Password:", ">", "#"};

 protected:
  PrivilegedSession(std::shared_ptr<Record> record, SessionTiming timing);
  // Throws the session's own error kind.
  [[noreturn]] virtual void raise(const std::string& message) const = 0;
  virtual std::string device_word() const = 0;
  // Steps of the AP's set-up; nothing for the controller.
  virtual void after_ssh_connect() {}
  virtual void before_ssh_enabled() {}
  virtual void after_term_len() {}

  std::shared_ptr<Record> record_;

 private:
  void login_telnet(int maxtries);
  void enable_telnet(int maxtries);
  void enable_ssh(int maxtries);
  TelnetClient::ExpectResult wait_prompt(std::chrono::milliseconds limit);

  std::unique_ptr<TelnetClient> telnet_;
  std::unique_ptr<SshClient> cli_;
};

}  // namespace marrik
