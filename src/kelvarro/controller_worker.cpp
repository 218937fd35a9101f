// The controller worker: for each controller taken from the controller queue, log in,
// queue its APs for the AP workers, have a first-generation controller upload crash
// files, a support bundle and its configuration, poll it, and log out. A failure ends
// the work on that controller only.
#include <iostream>

#include "base/console.hpp"
#include "base/text.hpp"

#include "kelvarro/device_names.hpp"
#include "kelvarro/kelvarro.hpp"
#include "kelvarro/poll.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/nexar_session.hpp"
#include "marrik/ssh.hpp"
#include "marrik/wlc_session.hpp"

namespace kelvarro {
namespace {

using base::show;

// The poll's view of the controller worker's session: a reopen replaces the worker's
// own session, so what the worker does after the poll goes to the open one.
class WlcPollSession : public PollSession {
 public:
  WlcPollSession(std::shared_ptr<marrik::Wlc> w, std::shared_ptr<marrik::WlcSession>& session,
                 const marrik::ConnectionPolicy& policy)
      : w_(std::move(w)), session_(session), policy_(policy) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long>) override {
    return session_->sendcommand(command, until);
  }
  void reopen() override {
    session_->close();
    session_ = std::make_shared<marrik::WlcSession>(w_, policy_);
  }

 private:
  std::shared_ptr<marrik::Wlc> w_;
  std::shared_ptr<marrik::WlcSession>& session_;
  const marrik::ConnectionPolicy& policy_;
};

class NexarPollSession : public PollSession {
 public:
  NexarPollSession(std::shared_ptr<marrik::Nexar> n, std::shared_ptr<marrik::NexarSession>& session,
                   const marrik::ConnectionPolicy& policy)
      : n_(std::move(n)), session_(session), policy_(policy) {}
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    return session_->sendcommand(command, until, timeout);
  }
  void reopen() override {
    session_->close();
    session_ = std::make_shared<marrik::NexarSession>(n_, policy_);
  }

 private:
  std::shared_ptr<marrik::Nexar> n_;
  std::shared_ptr<marrik::NexarSession>& session_;
  const marrik::ConnectionPolicy& policy_;
};

// A listed AP whose name holds a control character is skipped: an error line, and it
// counts as a failed AP when the run would have worked on it.
void refuse_control_names(marrik::ApListing& listing, Logger& log, Run& work, const std::string& wlc,
                          DeviceSelection& selection, const marrik::Controller& c) {
  listing.on_refused([&log, &work, wlc, &selection, &c](const marrik::ApSummaryRow& row) {
    if (!selection.listed_ap_chosen(row.name, c)) return;
    log.critical("Error: AP name with control characters skipped on WLC " + wlc + " - " +
                 base::replace_control_chars(row.name));
    work.stats.add("ap_fail_count");
    work.error_stats.add(kControlCharName);
  });
}

}  // namespace

void Kelvarro::proc_wlcs() {
  while (auto entry = work.q_wlc.get()) {
    // A stopped run takes no new device; the ones it leaves are counted, not contacted.
    if (!marrik::DeviceDeadline::interrupted()) {
      process_controller(*entry);
    } else if (*entry && (*entry)->generation != 0) {
      log.warning("WLC " + (*entry)->hostname + " at " + (*entry)->ipaddr + " not contacted: run interrupted");
      work.error_stats.add(kWlcNotContacted);
    }
    work.q_wlc.task_done();
  }
}

PollRun Kelvarro::poll_run() {
  return {.outputpath = env.outputpath,
          .textfile_out = settings.textfile_out,
          .file_timestamp = settings.file_timestamp,
          .dx_enable = settings.dx_enable,
          .q_dx = &work.q_dx,
          .error_stats = &work.error_stats,
          .log = &log,
          .pause = {}};
}

void Kelvarro::print_trace(const std::string& where, const std::exception& e) const {
  // The device error's own text says what failed; a compiler's type name says nothing to users.
  if (log.is_enabled_for(LogLevel::Debug)) base::print_line("Traceback (" + where + "): " + e.what());
}

void Kelvarro::process_controller(const std::shared_ptr<marrik::Controller>& c) {
  if (!c || c->generation == 0) return;
  log.info("Connecting to WLC " + c->hostname + " at " + c->ipaddr + ":" +
           (c->port ? std::to_string(*c->port) : "None") + " using " + show(c->mode));
  if (c->mode == "ssh" && !marrik::ssh_available()) {
    log.critical("Error: unable to connect to WLC " + c->hostname + " - SSH is not available");
    return;
  }
  // Every wait on this controller: login, AP listing, uploads and poll.
  marrik::DeviceDeadline deadline{std::chrono::seconds(settings.device_deadline)};
  auto record = journal.open(c->hostname, c->ipaddr, c->generation == 2 ? "controller (second generation)"
                                                                         : "controller (first generation)",
                             c->mode.value_or(""), true);
  try {
    if (c->generation == 2) {
      if (auto n = std::dynamic_pointer_cast<marrik::Nexar>(c)) process_nexar(n);
    } else if (c->generation == 1) {
      if (auto w = std::dynamic_pointer_cast<marrik::Wlc>(c)) process_wlc(w);
    }
  } catch (const std::exception& e) {
    log.critical("Error: Connection failed to WLC: " + c->hostname + " - " + e.what());
    work.error_stats.add("WLC connection error");
    RunJournal::failed(e.what(), "WLC connection error");
    print_trace("controller worker, WLC " + c->hostname, e);
  }
}

void Kelvarro::process_nexar(const std::shared_ptr<marrik::Nexar>& n) {
  // The session is this function's: it ends with the work on the controller, however
  // that ends.
  auto session = std::make_shared<marrik::NexarSession>(n, env.connection);
  session->getNexarinfo();
  log.critical("Connected to WLC " + n->hostname + ", getting AP list...");
  auto listing = session->wlc_ap_list(settings.ap_name_filter);
  const bool whole_work = take_listed_aps(listing, *n);
  log.critical("Retrieved " + std::to_string(n->ap_count) + " APs from WLC " + n->hostname);

  if (whole_work && settings.poller_enable) {
    PollProfile p;
    p.kind = PollKind::Nexar;
    p.opening = "<run timestamp='" + env.current_time_iso + "' device='Nexar' hostname='" + escape_attribute(n->hostname) +
                "' model='Nexar-Quarn' version='" + escape_attribute(show(n->version)) + "'>\n";
    p.file_name = settings.file_timestamp ? "kelvarro_" + env.current_time_str + "_" + n->hostname_sanitized + ".log"
                                 : "Nexar-Quarn_" + n->hostname_sanitized + ".log";
    p.log_name = n->hostname;
    p.log_model = "Nexar-Quarn";
    p.record_model = show(n->pn);
    p.prompt = n->hostname + "#";
    NexarPollSession s(n, session, env.connection);
    poll_device(p, s, env.cmdlist_nexar_list, poll_run());
  }
  session->close();
}

void Kelvarro::process_wlc(const std::shared_ptr<marrik::Wlc>& w) {
  // The session is this function's: it ends with the work on the controller, however
  // that ends.
  auto opened = std::make_shared<marrik::WlcSession>(w, env.connection);
  marrik::WlcSession& session = *opened;
  log.debug("Connected to WLC " + w->hostname + ", getting AP list...");
  auto listing = session.wlc_ap_list(settings.ap_name_filter);
  const bool whole_work = take_listed_aps(listing, *w);
  log.debug("Retrieved " + std::to_string(w->ap_count) + " APs from WLC " + w->hostname);
  if (!whole_work) {
    session.close();
    return;
  }

  if (settings.collect_ap_crash && !settings.tftp_addr.empty()) collect_ap_crash_files(session, *w);
  // The support bundle and the backups are named after the controller's own name.
  const bool name_usable = !base::has_control_char(w->hostname);
  if (!name_usable && !settings.tftp_addr.empty() && (settings.collect_supp_bundle || settings.wlc_config_backup)) {
    log.critical("Error: WLC name with control characters, no support bundle or backup - " +
                 base::replace_control_chars(w->hostname));
    work.error_stats.add(kControlCharName);
  }
  if (name_usable && settings.collect_supp_bundle && !settings.tftp_addr.empty()) {
    log.info("Getting Support Bundle on WLC " + w->hostname);
    work.stats.add("wlc_supp_bundle");
    std::string answer;
    upload_from_wlc(session, "support-bundle", w->hostname, answer);
    if (answer.find("successful") == std::string::npos)
      log.critical("WLC Support Bundle transfer failure on WLC " + w->hostname + " - " + answer);
  }
  if (name_usable && settings.wlc_config_backup && !settings.tftp_addr.empty()) backup_wlc_config(session, *w);

  if (settings.poller_enable) {
    PollProfile p;
    p.kind = PollKind::Wlc;
    p.opening = "<run timestamp='" + env.current_time_iso + "' device='wlc' hostname='" + escape_attribute(w->hostname) +
                "' version='" + escape_attribute(show(w->version)) + "'>\n";
    p.file_name = settings.file_timestamp ? "kelvarro_" + env.current_time_str + "_wlc_" + file_name_safe(w->hostname) + ".log"
                                 : "wlc_" + file_name_safe(w->hostname) + ".log";
    p.log_name = w->hostname;
    p.prompt = " >";
    for (const auto& [name, ap] : w->aps) p.ap_names.push_back(name);
    WlcPollSession s(w, opened, env.connection);
    poll_device(p, s, env.cmdlist_wlc_list, poll_run());
  }
  // The poll may have opened the session again.
  opened->close();
}

bool Kelvarro::take_listed_aps(marrik::ApListing& listing, marrik::Controller& c) {
  const bool whole_work = selection.controller_work(&c) == DeviceSelection::ControllerWork::whole;
  refuse_control_names(listing, log, work, c.hostname, selection, c);
  std::int64_t taken = 0;
  while (auto ap = listing.next()) {
    if (!selection.listed_ap_chosen(ap->hostname, c)) continue;
    work.q_ap_in.put(ap);
    work.stats.add("ap_proc_count");
    ++taken;
  }
  // A controller asked for its listing only counts the APs the run works on.
  work.stats.add("ap_tot_count", whole_work ? std::int64_t(c.ap_count) : taken);
  if (!whole_work)
    log.info("WLC " + c.hostname + ": AP listing only (--only), " + std::to_string(taken) + " of its APs chosen");
  return whole_work;
}

void Kelvarro::upload_from_wlc(marrik::WlcSession& s, const std::string& datatype, const std::string& filename,
                               std::string& answer) {
  s.sendcommand("transfer upload mode " + settings.transfer_mode);
  s.sendcommand("transfer upload datatype " + datatype);
  s.sendcommand("transfer upload filename " + filename);
  if (settings.transfer_mode == "tftp") {
    s.sendcommand("transfer upload serverip " + settings.tftp_addr);
    s.sendcommand("transfer upload path " + settings.tftp_path);
  } else if (settings.transfer_mode == "ftp") {
    s.sendcommand("transfer upload serverip " + settings.ftp_addr);
    s.sendcommand("transfer upload path " + settings.ftp_path);
    s.sendcommand("transfer upload username " + settings.ftp_user);
    // Never echoed, and with no password set an empty one, not the word "None".
    s.send_secret("transfer upload password " + settings.ftp_pasw.value_or(""));
  }
  s.sendcommand("transfer upload start", "(y/N)");
  answer = s.sendcommand("y");
}

void Kelvarro::collect_ap_crash_files(marrik::WlcSession& s, marrik::Wlc& w) {
  log.info("Looking for AP crash-files on WLC " + w.hostname);
  std::string reply = s.sendcommand("show ap crash-file");
  for (const std::string& line : base::split_lines(reply)) {
    if (line.find("lrad") == std::string::npos) continue;
    log.debug("WLC: " + w.hostname + " - " + line);
    auto words = base::split_words(line);
    const std::string file = words.empty() ? "" : words.front();
    if (!sendable_file_name(log, work.error_stats, "WLC " + w.hostname + ": ", "AP crash-file name", file)) continue;
    log.critical("Found AP crash-file " + file + " on WLC " + w.hostname);
    work.stats.add("ap_crashfile");
    std::string answer;
    upload_from_wlc(s, "ap-crash-data", file, answer);
    if (answer.find("successful") == std::string::npos) {
      log.critical("AP crash-files transfer failure on WLC " + w.hostname + " - " + answer);
      work.error_stats.add("AP crash-files transfer failure on WLC");
    }
  }
}

void Kelvarro::backup_wlc_config(marrik::WlcSession& s, marrik::Wlc& w) {
  const std::pair<const char*, const char*> backups[] = {{".cfg", "config"}, {"_run-config.txt", "run-config"}};
  const char* labels[] = {"tftp-config", "run-config"};
  for (int i = 0; i < 2; ++i) {
    std::string name = "wlc_" + w.hostname + "_" + env.current_time_str + backups[i].first;
    if (settings.transfer_mode == "tftp")
      s.wlc_cfg_bkp(name, settings.tftp_addr, settings.tftp_path, backups[i].second, "tftp");
    else if (settings.transfer_mode == "ftp")
      s.wlc_cfg_bkp(name, settings.ftp_addr, settings.ftp_path, backups[i].second, "ftp", settings.ftp_user, settings.ftp_pasw.value_or(""));
    log.info(w.hostname + " - backed up " + labels[i]);
  }
}

}  // namespace kelvarro
