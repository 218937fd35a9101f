// The shared second-generation controller and AP session; see privileged_session.hpp.
#include "marrik/privileged_session.hpp"

#include "marrik/console.hpp"

#include <iostream>

#include "marrik/ap.hpp"
#include "marrik/nexar.hpp"
#include "marrik/text.hpp"

namespace marrik {
namespace {

constexpr std::chrono::milliseconds kTelnetConnect{10000};
constexpr Seconds kSshConnect{40};
constexpr std::size_t kDialogueReceive = 512;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

template <class Record>
PrivilegedSession<Record>::PrivilegedSession(std::shared_ptr<Record> record, SessionTiming timing)
    : cmd_timeout(timing.cmd_timeout), ssh_timeout(timing.ssh_timeout), record_(std::move(record)) {}

template <class Record>
PrivilegedSession<Record>::~PrivilegedSession() = default;

template <class Record>
int PrivilegedSession<Record>::login(int maxtries) {
  Record& r = *record_;
  const int port = r.port.value_or(r.mode == "ssh" ? 22 : 23);
  if (r.mode == "telnet") {
    telnet_ = std::make_unique<TelnetClient>(r.ipaddr, port, kTelnetConnect);
    login_telnet(maxtries);
  } else if (r.mode == "ssh") {
    cli_ = std::make_unique<SshClient>(SshConnectOptions{.host = r.ipaddr,
                                                         .port = port,
                                                         .user = r.username.value_or(""),
                                                         .password = r.password.value_or(""),
                                                         .connect_limit = 2 * cmd_timeout,
                                                         .banner_limit = 2 * cmd_timeout});
    cli_->set_receive_limit(ssh_timeout);
    after_ssh_connect();
  } else {
    raise(device_word() + " " + r.hostname + " (" + r.ipaddr + "): unknown access mode '" + r.mode.value_or("") +
          "'");
  }
  enable();
  sendcommand("term len 0");
  after_term_len();
  return login_status;
}

template <class Record>
TelnetClient::ExpectResult PrivilegedSession<Record>::wait_prompt(std::chrono::milliseconds limit) {
  auto r = telnet_->expect(login_match, limit);
  if (r.index < 0 && !telnet_->closed() && limit >= kDialoguePromptLimit)
    raise(device_word() + " " + record_->hostname + " (" + record_->ipaddr + "): no prompt within " +
          std::to_string(kDialoguePromptLimit.count()) + " s");
  return r;
}

template <class Record>
void PrivilegedSession<Record>::login_telnet(int maxtries) {
  Record& r = *record_;
  int tries = 0;
  while (login_status == 0 && tries < maxtries) {
    switch (wait_prompt(kDialoguePromptLimit).index) {
      case 0:
        telnet_->write(r.username.value_or("") + "\n");
        break;
      case 1:
        telnet_->write(r.password.value_or("") + "\n");
        ++tries;
        break;
      case 2:
        enable();
        login_status = 1;
        ++tries;
        break;
      case 3:
        login_status = 1;
        break;
      default:
        break;  // the connection ended: the next wait reports it
    }
  }
}

template <class Record>
int PrivilegedSession<Record>::enable(int maxtries) {
  if (telnet_)
    enable_telnet(maxtries);
  else
    enable_ssh(maxtries);
  if (enable_status == 0) raise("Incorrect enable password.");
  return 1;
}

template <class Record>
void PrivilegedSession<Record>::enable_telnet(int maxtries) {
  telnet_->write("enable\n");
  int tries = 0;
  while (enable_status == 0 && tries < maxtries) {
    print_line(std::to_string(tries));
    switch (wait_prompt(kDialoguePromptLimit).index) {
      case 1:
        telnet_->write(record_->pasw_enable.value_or("") + "\n");
        ++tries;
        break;
      case 2:
        // Back at the user prompt after a password: the password was refused. Ask
        // again, as the SSH dialogue does, so both end with the same failure.
        if (tries > 0) telnet_->write("enable\n");
        break;
      case 3:
        telnet_->expect(login_match, std::chrono::milliseconds(1000));
        enable_status = 1;
        break;
      default:
        break;
    }
  }
}

template <class Record>
void PrivilegedSession<Record>::enable_ssh(int maxtries) {
  int tries = 0;
  for (int round = 0; enable_status == 0 && tries < maxtries; ++round) {
    if (round >= kMaxLoginRounds)
      raise(device_word() + " " + record_->hostname + ": no prompt after " + std::to_string(kMaxLoginRounds) +
            " rounds of the enable dialogue");
    std::string chunk = cli_->recv(kDialogueReceive);
    if (chunk.empty() && cli_->closed())
      raise(device_word() + " " + record_->hostname + ": the connection was closed during login");
    if (ends_with(chunk, ">")) {
      cli_->send("enable\n");
    } else if (ends_with(chunk, "Password: ")) {
      cli_->send(record_->pasw_enable.value_or("") + "\n");
      ++tries;
    } else if (ends_with(chunk, "#")) {
      before_ssh_enabled();
      enable_status = 1;
    }
  }
}

template <class Record>
void PrivilegedSession<Record>::close() {
  telnet_.reset();
  if (cli_) cli_->close();
  cli_.reset();
}

template <class Record>
std::string PrivilegedSession<Record>::sendcommand(const std::string& command, const std::string& until,
                                                   std::optional<long> timeout) {
  TimedForm form{device_word(), [this](const std::string& m) { raise(m); }, record_->hostname, cmd_timeout};
  if (telnet_) return telnet_timed_command(*telnet_, command, until, timeout, form);
  if (!cli_) raise("The session to the " + device_word() + " was closed while running command: " + command);
  return ssh_timed_command(*cli_, command, until, timeout, form);
}

template <class Record>
std::string PrivilegedSession<Record>::describe() const {
  if (cli_) return cli_->describe();
  if (telnet_) return "<Telnet session " + telnet_->peer() + ">";
  return "<session closed>";
}

template class PrivilegedSession<Nexar>;
template class PrivilegedSession<Ap>;

}  // namespace marrik
