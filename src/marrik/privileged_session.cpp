// The shared second-generation controller and AP session; see privileged_session.hpp.
#include "marrik/privileged_session.hpp"

#include "marrik/ap.hpp"
#include "base/console.hpp"
#include "marrik/nexar.hpp"
#include "marrik/ssh.hpp"
#include "marrik/telnet.hpp"
#include "marrik/telnet_options.hpp"
#include "base/text.hpp"

namespace marrik {

using base::ends_with;
using base::print_line;

namespace {

// Opens and runs a privileged CLI session over Telnet or SSH. login() picks the transport by the
// record's mode and hands it to start(), which builds the channel, chooses the command form, runs
// the Telnet login dialogue if there is one, then enable() and the kind's opening commands.
// sendcommand() needs start() to have set the channel and the command form, and fails once close()
// has dropped the channel.
constexpr std::size_t kDialogueReceive = 512;

// Positions in the kind's list of Telnet dialogue prompts.
enum Prompt { kUsername = 0, kPassword = 1, kUserLevel = 2, kPrivileged = 3 };

}  // namespace

// Connects nothing itself: the derived class calls login() or start() afterwards. The kind is held
// by reference, so its table must outlive the session.
template <class Record>
PrivilegedSession<Record>::PrivilegedSession(std::shared_ptr<Record> record, SessionTiming timing,
                                             ConnectionPolicy policy, const DeviceKind& kind)
    : cmd_timeout(timing.cmd_timeout),
      ssh_timeout(timing.ssh_timeout),
      login_match(kind.login_prompts),
      record_(std::move(record)),
      kind_(kind),
      policy_(std::move(policy)) {}

template <class Record>
PrivilegedSession<Record>::~PrivilegedSession() = default;

template <class Record>
void PrivilegedSession<Record>::raise(const std::string& message) const {
  // No transport exists before start() or after close(), so the name is then left empty.
  raise_device_error(kind_.error_kind, message, record_->hostname, transport_ ? transport_->name() : "");
}

template <class Record>
std::string PrivilegedSession<Record>::where() const {
  return kind_.word + " " + record_->hostname;
}

template <class Record>
int PrivilegedSession<Record>::login(int maxtries) {
  Record& r = *record_;
  const int port = r.port.value_or(r.mode == "ssh" ? 22 : 23);
  if (r.mode == "telnet") {
    auto telnet = std::make_unique<TelnetClient>(
        r.ipaddr, port, kind_.telnet_connect,
        kind_.telnet_terminal_negotiation ? TelnetClient::OptionHandler(process_option) : TelnetClient::OptionHandler{});
    // A device that stops reading fails a send within the command time limit.
    telnet->set_send_limit(cmd_timeout);
    return start(std::move(telnet), maxtries);
  }
  if (r.mode == "ssh") {
    SshConnectOptions options{.host = r.ipaddr,
                              .port = port,
                              .user = r.username.value_or(""),
                              .password = r.password.value_or(""),
                              .host_keys = policy_.host_keys};
    // With the default command limit of 20 seconds, both limits become 40; other kinds keep the
    // defaults of the options.
    if (kind_.ssh_connect_limits) options.connect_limit = options.banner_limit = 2 * cmd_timeout;
    return start(std::make_unique<SshClient>(options), maxtries);
  }
  raise(where() + " (" + r.ipaddr + "): unknown access mode '" + r.mode.value_or("") + "'");
}

template <class Record>
int PrivilegedSession<Record>::start(std::unique_ptr<Transport> opened, int maxtries) {
  Record& r = *record_;
  // The old channel refers to the old transport, so it must go before the next line destroys that
  // transport.
  channel_.reset();
  transport_ = std::move(opened);
  channel_ = std::make_unique<Channel>(*transport_, policy_.output_limit, policy_.verbose);
  // The record's mode says which rules the dialogues follow.
  telnet_ = r.mode == "telnet";
  if (telnet_) {
    command_form_ = telnet_timed_command;
    login_telnet(maxtries);
  } else {
    channel_->set_receive_limit(ssh_timeout);
    command_form_ = ssh_timed_command;
    if (!kind_.ssh_connected_prefix.empty())
      print_line(kind_.ssh_connected_prefix + r.ipaddr + kind_.ssh_connected_suffix);
  }
  enable();
  // These come after enable() because sendcommand() waits for "#" by default, the end of the
  // privileged prompt.
  for (const auto& command : kind_.opening_commands) sendcommand(command);
  return login_status;
}

template <class Record>
ExpectResult PrivilegedSession<Record>::wait_prompt(std::chrono::milliseconds limit) {
  auto r = channel_->expect(login_match, limit);
  // Only a wait of at least the full dialogue limit raises on silence. A shorter wait, or a closed
  // connection, returns a negative index for the caller to handle.
  if (r.index < 0 && !channel_->closed() && limit >= kDialoguePromptLimit)
    raise(where() + " (" + record_->ipaddr + "): no prompt within " + std::to_string(kDialoguePromptLimit.count()) +
          " s");
  return r;
}

template <class Record>
void PrivilegedSession<Record>::login_telnet(int maxtries) {
  Record& r = *record_;
  int tries = 0;
  // Sending a username does not count as a try, but sending a password does, so repeated refusals
  // end the loop after maxtries passwords.
  while (login_status == 0 && tries < maxtries) {
    switch (wait_prompt(kDialoguePromptLimit).index) {
      case kUsername:
        channel_->send(r.username.value_or("") + kind_.answer_end);
        break;
      case kPassword:
        channel_->send(r.password.value_or("") + kind_.answer_end);
        ++tries;
        break;
      case kUserLevel:
        // enable() throws unless it reaches the privileged level, so the login is marked done only
        // after that.
        enable();
        login_status = 1;
        ++tries;
        break;
      case kPrivileged:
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
  // Both dialogues leave the status at 0 when their tries run out; this turns that into the one
  // failure message.
  if (enable_status == 0) raise("Incorrect enable password.");
  return 1;
}

template <class Record>
void PrivilegedSession<Record>::enable_telnet(int maxtries) {
  // Sent before the loop, which is why a user prompt seen before any password is not answered with
  // a second enable command.
  channel_->send(kind_.enable_command + kind_.answer_end);
  int tries = 0;
  while (enable_status == 0 && tries < maxtries) {
    print_line(std::to_string(tries));
    switch (wait_prompt(kDialoguePromptLimit).index) {
      case kPassword:
        channel_->send(record_->pasw_enable.value_or("") + kind_.answer_end);
        ++tries;
        break;
      case kUserLevel:
        // Back at the user prompt after a password: the password was refused. Ask
        // again, as the SSH dialogue does, so both end with the same failure.
        if (tries > 0) channel_->send(kind_.enable_command + kind_.answer_end);
        break;
      case kPrivileged:
        // The result of this extra wait is not used: the privileged prompt has already been seen,
        // and the status becomes 1 with or without another one.
        channel_->expect(login_match, std::chrono::milliseconds(1000));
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
  // tries counts passwords sent, while round counts chunks received, so a device that keeps
  // sending text without a known prompt still ends the dialogue.
  for (int round = 0; enable_status == 0 && tries < maxtries; ++round) {
    if (round >= kMaxLoginRounds)
      raise(where() + ": no prompt after " + std::to_string(kMaxLoginRounds) + " rounds of the enable dialogue");
    // Each chunk is judged alone, by how it ends, as it came.
    std::string chunk = channel_->receive_chunk(kDialogueReceive);
    if (chunk.empty() && channel_->closed()) raise(where() + ": the connection was closed during login");
    if (ends_with(chunk, kind_.user_level)) {
      channel_->send(kind_.enable_command + kind_.answer_end);
    } else if (ends_with(chunk, kind_.enable_password)) {
      channel_->send(record_->pasw_enable.value_or("") + kind_.answer_end);
      ++tries;
    } else if (ends_with(chunk, kind_.privileged)) {
      // Runs whether the shell began privileged or got there by password. sendcommand() works here
      // because start() sets the command form before calling enable().
      for (const auto& command : kind_.when_shell_starts_privileged) sendcommand(command);
      enable_status = 1;
    }
  }
}

template <class Record>
void PrivilegedSession<Record>::close() {
  // The channel goes first because it refers to the transport. A second call finds both pointers
  // empty and does nothing.
  channel_.reset();
  if (transport_) transport_->close();
  transport_.reset();
}

template <class Record>
std::string PrivilegedSession<Record>::sendcommand(const std::string& command, const std::string& until,
                                                   std::optional<long> timeout) {
  if (!channel_) raise("The session to the " + kind_.word + " was closed while running command: " + command);
  // The command forms are plain functions without access to the session, so this passes them the
  // kind, the device name, the default time limit and a way to raise the kind's own error.
  TimedForm form{kind_, [this](const std::string& m) { raise(m); }, record_->hostname, cmd_timeout};
  return command_form_(*channel_, command, until, timeout, form);
}

template <class Record>
std::string PrivilegedSession<Record>::describe() const {
  if (transport_) return transport_->describe();
  return "<session closed>";
}

// The member definitions live in this source file, so a new record type needs its own
// instantiation here to link.
template class PrivilegedSession<Nexar>;
template class PrivilegedSession<Ap>;

}  // namespace marrik
