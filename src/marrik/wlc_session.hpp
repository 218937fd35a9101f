// The CLI session to a first-generation controller: one CLI level with a " >" prompt,
// user name and password asked inside the shell (also after an SSH login), paged
// output and confirmation questions. Its prompts, answers and line ends are the
// kFirstGenerationController table; its failures are DeviceErrors. The session owns its
// transport and the Channel it reads through, and keeps a copy of the caller's
// ConnectionPolicy for them. A session belongs to the controller
// worker that opened it and is never shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "marrik/ap_listing.hpp"
#include "marrik/channel.hpp"
#include "marrik/cli_exchange.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/transport.hpp"
#include "marrik/wlc.hpp"

namespace marrik {

class WlcSession {
 public:
  // Connects, logs in and reads the system information into the record.
  // SSH checks the host key with the policy's host_keys.
  WlcSession(std::shared_ptr<Wlc> wlc, const ConnectionPolicy& policy, bool paging = true);
  // The same over a connection that is already open, with the dialogue rules of the
  // record's mode; for tests that script the device.
  WlcSession(std::shared_ptr<Wlc> wlc, std::unique_ptr<Transport> opened, bool paging = true,
             ConnectionPolicy policy = {});
  ~WlcSession();
  WlcSession(const WlcSession&) = delete;
  WlcSession& operator=(const WlcSession&) = delete;

  bool login();
  void close();
  // The raw text of the command, up to and including `until`. Pager prompts and
  // "(y/n)" questions are answered; "(y/N)" is left to the caller.
  std::string sendcommand(const std::string& command, const std::string& until = " >");
  // The same for a command that carries a secret (a password): its text is never
  // echoed, not even in verbose mode.
  std::string send_secret(const std::string& command, const std::string& until = " >");
  void getversion();
  void get_cert_info();

  // The controller's APs, one at a time (see ApListing).
  ApListing wlc_ap_list(std::optional<std::string> filter = std::nullopt);

  // Has the controller upload a configuration file; returns the controller's report,
  // or "Invalid mode: ..." / "Invalid datatype: ..." without sending anything.
  std::string wlc_cfg_bkp(const std::string& cfg_name, const std::string& srv_ip, const std::string& srv_path = "/",
                          const std::string& datatype = "config", const std::string& mode = "tftp",
                          const std::string& srv_user = "", const std::string& srv_pasw = "");

  Wlc& wlc() { return *wlc_; }
  bool paging = true;

 private:
  using CommandForm = std::string (*)(Channel&, const DeviceKind&, std::string_view, std::string_view,
                                      const std::string&, Seconds, bool);

  // Takes the open connection, then logs in and reads the system information.
  void start(std::unique_ptr<Transport> opened);
  void login_telnet();
  void login_ssh();
  // Answers a user name or password prompt of the login (true when it was one); the
  // login is refused when asked again after kMaxLoginPasswords passwords.
  bool answer_login(bool user, bool password, int& passwords);
  [[noreturn]] void fail(const std::string& what_failed) const;
  std::string exchange(const std::string& command, const std::string& until, bool echo);

  std::shared_ptr<Wlc> wlc_;
  const ConnectionPolicy policy_;
  // The channel refers to the transport: declared after it, so destroyed before it.
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Channel> channel_;
  bool telnet_ = false;
  CommandForm command_form_ = nullptr;
};

}  // namespace marrik
