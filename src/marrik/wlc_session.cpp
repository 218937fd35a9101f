// First-generation controller session; see wlc_session.hpp.
#include "marrik/wlc_session.hpp"

#include "marrik/console.hpp"

#include <iostream>

#include "marrik/cli_exchange.hpp"
#include "marrik/date_parse.hpp"
#include "marrik/session_error.hpp"
#include "marrik/telnet_options.hpp"
#include "marrik/text.hpp"
#include "marrik/verbose.hpp"
#include "marrik/wlc_output.hpp"

namespace marrik {
namespace {

constexpr std::chrono::milliseconds kTelnetConnect{15000};
constexpr std::chrono::milliseconds kReceive{15000};
constexpr std::size_t kDialogueReceive = 512;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string where(const Wlc& w) { return w.hostname + " (" + w.ipaddr + ")"; }

}  // namespace

WlcSession::WlcSession(std::shared_ptr<Wlc> wlc, bool paging_on) : paging(paging_on), wlc_(std::move(wlc)) {
  Wlc& w = *wlc_;
  const int port = w.port.value_or(w.mode == "ssh" ? 22 : 23);
  if (w.mode == "telnet") {
    telnet_ = std::make_unique<TelnetClient>(w.ipaddr, port, kTelnetConnect, process_option);
  } else if (w.mode == "ssh") {
    cli_ = std::make_unique<SshClient>(
        SshConnectOptions{.host = w.ipaddr, .port = port, .user = w.username.value_or(""),
                          .password = w.password.value_or("")});
    cli_->set_receive_limit(kReceive);
  } else {
    throw SessionError("WLC " + where(w) + ": unknown access mode '" + w.mode.value_or("") + "'");
  }
  login();
  getversion();
}

WlcSession::~WlcSession() = default;

bool WlcSession::login() {
  if (telnet_)
    login_telnet();
  else
    login_ssh();
  if (!paging) sendcommand("config paging disable");
  return true;
}

void WlcSession::login_telnet() {
  const std::vector<std::string> prompts{"User: ", "Password:", ">"};
  int passwords = 0;
  for (;;) {
    auto r = telnet_->expect(prompts, kDialoguePromptLimit);
    if (r.index == 0 || r.index == 1) refuse_after_passwords(passwords);
    if (r.index == 0) {
      telnet_->write(wlc_->username.value_or("") + "\n");
    } else if (r.index == 1) {
      telnet_->write(wlc_->password.value_or("") + "\n");
      ++passwords;
    } else if (r.index == 2) {
      return;
    } else if (telnet_->closed()) {
      telnet_->write("\n");  // the next wait reports the end of the connection
    } else {
      throw SessionError("WLC " + where(*wlc_) + ": no login prompt within " +
                         std::to_string(kDialoguePromptLimit.count()) + " s");
    }
  }
}

void WlcSession::refuse_after_passwords(int passwords) const {
  // Asked again after this many passwords: the credentials are wrong, and going on
  // would only lock the account on the controller.
  if (passwords >= kMaxLoginPasswords) throw SessionError("WLC " + where(*wlc_) + ": login refused");
}

void WlcSession::login_ssh() {
  int passwords = 0;
  for (int round = 0; round < kMaxLoginRounds; ++round) {
    std::string chunk = cli_->recv(kDialogueReceive);
    if (verbose()) print_line(chunk);
    if (chunk.empty() && cli_->closed())
      throw SessionError("WLC " + where(*wlc_) + ": the connection was closed during login");
    const bool user = ends_with(chunk, "User: "), password = ends_with(chunk, "Password:");
    if (user || password) refuse_after_passwords(passwords);
    if (user) {
      cli_->send(wlc_->username.value_or("") + "\n");
    } else if (password) {
      cli_->send(wlc_->password.value_or("") + "\n");
      ++passwords;
    } else if (ends_with(chunk, ">"))
      return;
  }
  throw SessionError("WLC " + where(*wlc_) + ": not logged in after " + std::to_string(kMaxLoginRounds) +
                     " rounds of the login dialogue");
}

void WlcSession::close() {
  telnet_.reset();
  if (cli_) cli_->close();
  cli_.reset();
}

std::string WlcSession::sendcommand(const std::string& command, const std::string& until) {
  if (telnet_) return telnet_answering_command(*telnet_, command, until);
  if (cli_) return ssh_answering_command(*cli_, command, until);
  throw SessionError("WLC " + where(*wlc_) + ": the session is closed");
}

std::string WlcSession::send_secret(const std::string& command, const std::string& until) {
  if (telnet_) return telnet_answering_command(*telnet_, command, until, kUntimedCommandLimit, false);
  if (cli_) return ssh_answering_command(*cli_, command, until, kUntimedCommandLimit, false);
  throw SessionError("WLC " + where(*wlc_) + ": the session is closed");
}

void WlcSession::getversion() { parse_wlc_sysinfo(sendcommand("show sysinfo"), *wlc_); }

void WlcSession::get_cert_info() { parse_wlc_certificate(sendcommand("show certificate all"), *wlc_, local_now()); }

ApListing WlcSession::wlc_ap_list(std::optional<std::string> filter) {
  return ApListing(
      wlc_, [this] { return split(sendcommand("show ap summary"), "\n"); }, parse_wlc_ap_summary_line,
      [](const ApSummaryRow& row) {
        print_line("ApList: " + row.name + " " + row.model + " " + row.address);
      },
      std::move(filter));
}

std::string WlcSession::wlc_cfg_bkp(const std::string& cfg_name, const std::string& srv_ip,
                                    const std::string& srv_path, const std::string& datatype,
                                    const std::string& mode, const std::string& srv_user,
                                    const std::string& srv_pasw) {
  if (mode != "tftp" && mode != "ftp" && mode != "sftp") return "Invalid mode: " + mode;
  if (datatype != "config" && datatype != "run-config") return "Invalid datatype: " + datatype;
  sendcommand("transfer upload datatype " + datatype);
  sendcommand("transfer upload filename " + cfg_name);
  sendcommand("transfer upload mode " + mode);
  sendcommand("transfer upload serverip " + srv_ip);
  sendcommand("transfer upload path " + srv_path);
  if (mode == "ftp" || mode == "sftp") {
    sendcommand("transfer upload username " + srv_user);
    send_secret("transfer upload password " + srv_pasw);
  }
  sendcommand("transfer upload start", "(y/N)");
  return sendcommand("y");
}

}  // namespace marrik
