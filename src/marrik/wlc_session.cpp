// First-generation controller session; see wlc_session.hpp.
#include "marrik/wlc_session.hpp"

#include "marrik/wlc_transfer.hpp"

#include "base/console.hpp"
#include "base/date_parse.hpp"
#include "marrik/session_error.hpp"
#include "marrik/ssh.hpp"
#include "marrik/telnet.hpp"
#include "marrik/telnet_options.hpp"
#include "base/text.hpp"
#include "marrik/wlc_output.hpp"

namespace marrik {

using base::ends_with;
using base::local_now;
using base::print_line;
using base::split;

namespace {

// Used both as the channel's receive limit and as the telnet client's send limit.
constexpr std::chrono::milliseconds kReceive{15000};
// Commands here have no time limit to take twice of, as the other kinds do for their
// SSH connect limits; the controller gets their 40 s, so one that accepts the
// connection and then says nothing, or stalls in the key exchange, fails as an AP
// does instead of holding its worker until the device deadline.
constexpr std::chrono::seconds kSshConnectLimit{40};
constexpr std::size_t kDialogueReceive = 512;

const DeviceKind& kind = kFirstGenerationController;


std::string where(const Wlc& w) { return w.hostname + " (" + w.ipaddr + ")"; }

}  // namespace

// Only the transport is opened here, by the record's mode; start() does the rest for both
// constructors. An exception from either leaves no session behind.
WlcSession::WlcSession(std::shared_ptr<Wlc> wlc, const ConnectionPolicy& policy, bool paging_on)
    : paging(paging_on), wlc_(std::move(wlc)), policy_(policy) {
  Wlc& w = *wlc_;
  // A port in the record wins; otherwise ssh gets 22 and any other mode 23.
  const int port = w.port.value_or(w.mode == "ssh" ? 22 : 23);
  // Stays null for an unknown mode. start() rejects that mode before it touches the pointer.
  std::unique_ptr<Transport> opened;
  if (w.mode == "telnet") {
    auto telnet = std::make_unique<TelnetClient>(
        w.ipaddr, port, kind.telnet_connect,
        kind.telnet_terminal_negotiation ? TelnetClient::OptionHandler(process_option) : TelnetClient::OptionHandler{});
    // A device that stops reading fails a send within the receive limit.
    telnet->set_send_limit(kReceive);
    opened = std::move(telnet);
  } else if (w.mode == "ssh") {
    // The same credentials serve twice: here for the SSH connection, and again in login_ssh when
    // the controller's shell asks for them. Absent ones are sent as empty strings.
    SshConnectOptions options{
        .host = w.ipaddr,
        .port = port,
        .user = w.username.value_or(""),
        .password = w.password.value_or(""),
        .host_keys = policy_.host_keys};
    if (kind.ssh_connect_limits) options.connect_limit = options.banner_limit = kSshConnectLimit;
    opened = std::make_unique<SshClient>(options);
  }
  start(std::move(opened));
}

// The record's mode must suit the connection passed in, since it alone selects the login dialogue
// and the command form.
WlcSession::WlcSession(std::shared_ptr<Wlc> wlc, std::unique_ptr<Transport> opened, bool paging_on,
                       ConnectionPolicy policy)
    : paging(paging_on), wlc_(std::move(wlc)), policy_(std::move(policy)) {
  start(std::move(opened));
}

// The order matters: the mode fixes the command form, the channel needs the transport in place,
// and the login must be over before getversion can send a command.
void WlcSession::start(std::unique_ptr<Transport> opened) {
  const Wlc& w = *wlc_;
  if (w.mode == "telnet") {
    telnet_ = true;
    command_form_ = telnet_answering_command;
  } else if (w.mode == "ssh") {
    command_form_ = ssh_answering_command;
  } else {
    // Raised before transport_ is set, so fail() reports an empty transport name.
    fail(kind.word + " " + where(w) + ": unknown access mode '" + w.mode.value_or("") + "'");
  }
  transport_ = std::move(opened);
  channel_ = std::make_unique<Channel>(*transport_, policy_.output_limit, policy_.verbose);
  channel_->set_receive_limit(kReceive);
  login();
  getversion();
}

WlcSession::~WlcSession() = default;

// Can run before a transport is taken or after close(), hence the null check.
void WlcSession::fail(const std::string& what_failed) const {
  raise_device_error(kind.error_kind, what_failed, wlc_->hostname, transport_ ? transport_->name() : "");
}

// Returns true or throws; there is no false result. Paging can be switched off only once the shell
// accepts commands. With `paging` true the pager stays on and its prompts are answered during each
// command.
bool WlcSession::login() {
  if (telnet_)
    login_telnet();
  else
    login_ssh();
  if (!paging) sendcommand("config paging disable");
  return true;
}

// Answers prompts until one arrives that asks for neither user name nor password; that one is the
// shell's prompt and ends the login. A negative index means that no listed prompt was found, and
// closed() then tells a lost connection from a silent device.
void WlcSession::login_telnet() {
  int passwords = 0;
  for (;;) {
    auto r = channel_->expect(kind.login_prompts, kDialoguePromptLimit);
    const std::string found = r.index >= 0 ? kind.login_prompts[std::size_t(r.index)] : std::string();
    if (r.index >= 0 && answer_login(found == kind.user_prompt, found == kind.password_prompt, passwords)) continue;
    if (r.index >= 0) return;  // the prompt after the login
    if (channel_->closed()) {
      channel_->send("\n");  // the next wait reports the end of the connection
    } else {
      fail(kind.word + " " + where(*wlc_) + ": no login prompt within " +
           std::to_string(kDialoguePromptLimit.count()) + " s");
    }
  }
}

// `passwords` belongs to the calling login loop and counts the passwords sent so far. Once it
// reaches the limit, the next prompt fails the login, whether it asks for the user name or the
// password.
bool WlcSession::answer_login(bool user, bool password, int& passwords) {
  if (!user && !password) return false;
  // Asked again after this many passwords: the credentials are wrong, and going on
  // would only lock the account on the controller.
  if (passwords >= kMaxLoginPasswords) fail(kind.word + " " + where(*wlc_) + ": login refused");
  if (user) {
    channel_->send(wlc_->username.value_or("") + kind.answer_end);
  } else {
    channel_->send(wlc_->password.value_or("") + kind.answer_end);
    ++passwords;
  }
  return true;
}

// Unlike the telnet login, this one is bounded by rounds: each chunk uses one up, even if it ends
// in nothing recognised, such as a banner.
void WlcSession::login_ssh() {
  int passwords = 0;
  for (int round = 0; round < kMaxLoginRounds; ++round) {
    // Each chunk is judged alone, by how it ends, as it came.
    std::string chunk = channel_->receive_chunk(kDialogueReceive);
    if (channel_->verbose()) print_line(chunk);
    // An empty chunk alone is not an error: while the connection is open it only costs a round.
    if (chunk.empty() && channel_->closed())
      fail(kind.word + " " + where(*wlc_) + ": the connection was closed during login");
    // Login prompts are tested first; only a chunk that is neither is compared with the logged-in
    // ending.
    if (answer_login(ends_with(chunk, kind.user_prompt), ends_with(chunk, kind.password_prompt), passwords)) continue;
    if (ends_with(chunk, kind.logged_in)) return;
  }
  fail(kind.word + " " + where(*wlc_) + ": not logged in after " + std::to_string(kMaxLoginRounds) +
       " rounds of the login dialogue");
}

// The channel refers to the transport, so it goes first. A second call finds both pointers null
// and does nothing, and a later command fails in exchange() with "the session is closed".
void WlcSession::close() {
  channel_.reset();
  if (transport_) transport_->close();
  transport_.reset();
}

// The common path of sendcommand and send_secret, which differ only in `echo`. command_form_ was
// chosen in start() to match telnet or SSH.
std::string WlcSession::exchange(const std::string& command, const std::string& until, bool echo) {
  if (!channel_) fail(kind.word + " " + where(*wlc_) + ": the session is closed");
  return command_form_(*channel_, kind, command, until, wlc_->hostname, kUntimedCommandLimit, echo);
}

std::string WlcSession::sendcommand(const std::string& command, const std::string& until) {
  return exchange(command, until, true);
}

std::string WlcSession::send_secret(const std::string& command, const std::string& until) {
  return exchange(command, until, false);
}

// May change the record's hostname, which later error messages then use.
void WlcSession::getversion() { parse_wlc_sysinfo(sendcommand("show sysinfo"), *wlc_); }

// The days to expiry are counted from this machine's local time, not from the controller's clock.
void WlcSession::get_cert_info() { parse_wlc_certificate(sendcommand("show certificate all"), *wlc_, local_now()); }

ApListing WlcSession::wlc_ap_list(std::optional<std::string> filter) {
  // The first callback captures this session and sends the command through it, so the session must
  // still exist and be open whenever the listing calls it.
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
  // Unsupported values come back as text rather than as an exception, so a caller has to look at
  // the returned string to notice them.
  if (mode != "tftp" && mode != "ftp" && mode != "sftp") return "Invalid mode: " + mode;
  if (datatype != "config" && datatype != "run-config") return "Invalid datatype: " + datatype;
  WlcUpload::Server server{.address = srv_ip, .path = srv_path, .login = std::nullopt};
  // tftp leaves the login empty, so transfer_upload sends no user name or password lines and
  // srv_user and srv_pasw are ignored.
  if (mode == "ftp" || mode == "sftp") server.login = WlcUpload::Login{.user = srv_user, .password = srv_pasw};
  return transfer_upload(*this, {.datatype = datatype,
                                 .filename = cfg_name,
                                 .mode = mode,
                                 .server = std::move(server),
                                 .order = WlcUpload::Order::datatype_first})
      .answer;
}

}  // namespace marrik
