// One AP's stage context over a real ApSession opened on a scripted transport: the AP
// logs in over SSH (privileged shell, so "show inventory", "show clock", "term len 0"
// and "debug capwap con cli" go first), then answers the stage's commands with the
// replies given, in order. What the stage sent after login, what it logged (every level,
// as "LEVEL: message") and what it counted are kept for the test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvarro/ap_stage.hpp"
#include "kelvarro/local_sink.hpp"
#include "marrik/ssh.hpp"
#include "support/fake_transport.hpp"

namespace stagetest {

using testsupport::FakeTransport;
using Steps = std::vector<FakeTransport::Step>;

inline FakeTransport::Step reply(std::string text) { return FakeTransport::bytes(std::move(text)); }
inline FakeTransport::Step silence() { return FakeTransport::silence(); }
inline FakeTransport::Step hang_up() { return FakeTransport::end(); }

// The scripted AP, which can also lose its SSH connection when a given text is sent:
// the one failure of the SSH client itself that a scripted peer cannot cause.
class ScriptedAp : public FakeTransport {
 public:
  ScriptedAp(std::vector<Step> script, std::string ssh_fails_on)
      : FakeTransport(std::move(script)), ssh_fails_on_(std::move(ssh_fails_on)) {}
  void send(std::string_view text) override {
    if (!ssh_fails_on_.empty() && text.find(ssh_fails_on_) != std::string_view::npos)
      throw marrik::SshError("SSH to 10.0.0.5: send failed: Socket error: Broken pipe", "10.0.0.5");
    FakeTransport::send(text);
  }

 private:
  std::string ssh_fails_on_;
};

class CaptureSink : public kelvarro::LogSink {
 public:
  explicit CaptureSink(std::vector<std::string>& lines) : lines_(lines) {}
  void write(const kelvarro::LogRecord& r) override {
    lines_.push_back(std::string(kelvarro::level_name(r.level)) + ": " + r.message);
  }

 private:
  std::vector<std::string>& lines_;
};

// What the session sends at login, before any stage.
inline constexpr std::size_t kLoginCommands = 4;

struct StageFixture {
  explicit StageFixture(std::string aptype, std::string pn = "OVN-V2410I-E", std::string hostname = "ap1",
                        std::string ipaddr = "10.0.0.5") {
    ap = std::make_shared<marrik::Ap>(marrik::ApParams{
        .hostname = hostname, .ipaddr = ipaddr, .mode = "ssh", .ap_user = "u", .ap_pasw = "pw", .ap_enable = "en"});
    ap->aptype = aptype;
    ap->pn = pn;
    ap->name_sanitize();
    settings.tftp_addr = "192.0.2.10";
    settings.ftp_addr = "192.0.2.20";
    env.current_time_str = "2026-12-15T14-05-09.000042";
    log.set_level(kelvarro::LogLevel::Debug);
    log.add_sink(std::make_unique<CaptureSink>(lines));
    log.set_configured();
  }

  // Opens the session; the AP then answers with `replies` in order.
  void open(Steps replies, std::string ssh_fails_on = "") {
    const std::string prompt = ap->hostname + "#";
    Steps script(kLoginCommands + 1, FakeTransport::bytes(prompt));
    script.insert(script.end(), replies.begin(), replies.end());
    auto t = std::make_unique<ScriptedAp>(std::move(script), std::move(ssh_fails_on));
    transport = t.get();
    session = std::make_unique<marrik::ApSession>(ap, std::move(t));
  }

  kelvarro::RunContext run_context() {
    return {.settings = settings,
            .export_settings = export_settings,
            .env = env,
            .log = log,
            .md5_db = md5_db,
            .sink = sink,
            .fsck_pause = fsck_pause};
  }

  // The AP's context, with the session open() made; results go to the fixture's queues
  // and counters. The fixture keeps it (and so the scripted transport) until the next one.
  kelvarro::ApContext& context() {
    ctx_.emplace(run_context(), sink.device_started({.name = ap->hostname, .address = ap->ipaddr}), ap);
    ctx_->session = std::move(session);
    return *ctx_;
  }

  // Everything sent after login, each with the line end the session added.
  std::vector<std::string> sent() const { return {transport->sent.begin() + kLoginCommands, transport->sent.end()}; }

  // The device columns of the AP's log lines.
  std::string pre() const { return kelvarro::ap_prefix(*ap); }

  kelvarro::RunSettings settings;
  kelvarro::ExportSettings export_settings;
  kelvarro::Md5Database md5_db;
  kelvarro::RunEnvironment env;
  std::vector<std::string> lines;  // before the logger, whose sink writes to it
  kelvarro::Logger log;
  kelvarro::Run work;
  kelvarro::JoinableQueue<kelvarro::Md5Row>& q_ap_out = work.q_ap_out;
  kelvarro::JoinableQueue<kelvarro::FsckResult>& q_ap_fs_out = work.q_ap_fs_out;
  kelvarro::JoinableQueue<kelvarro::ApCertResult>& q_ap_cert_out = work.q_ap_cert_out;
  kelvarro::JoinableQueue<kelvarro::ExportItem>& q_dx = work.q_dx;
  kelvarro::Counter& stats = work.stats;
  kelvarro::Counter& error_stats = work.error_stats;
  kelvarro::RunJournal journal;
  kelvarro::LocalSink sink{work, journal, {}, env, log};
  kelvarro::PauseFn fsck_pause = kelvarro::device_pause;
  std::shared_ptr<marrik::Ap> ap;
  std::unique_ptr<marrik::ApSession> session;
  ScriptedAp* transport = nullptr;

 private:
  std::optional<kelvarro::ApContext> ctx_;
};

}  // namespace stagetest
