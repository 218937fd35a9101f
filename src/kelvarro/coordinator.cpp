// The coordinating run; see coordinator.hpp.
#include "kelvarro/coordinator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <thread>

#include "kelvarro/amqp_connection.hpp"
#include "base/fd_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/job_ledger.hpp"
#include "kelvarro/job_signing.hpp"
#include "kelvarro/job_work.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/result_message.hpp"
#include "kelvarro/run_summary.hpp"
#include "kelvarro/startup_error.hpp"
#include "kelvarro/work_queues.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/known_hosts_table.hpp"
#include "marrik/wlc.hpp"

namespace kelvarro {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Takes every call and gives out ids: a result is replayed into it first, so that a
// result with a bad message anywhere is refused whole before the run's sink sees any.
// A document must name a file of the run's own output folder: the run writes it
// where the result says, and a result comes from another host.
class CheckingSink : public ResultSink {
 public:
  explicit CheckingSink(const std::string& outputpath) : outputpath_(outputpath) {}
  DeviceId device_started(DeviceStarted) override { return next_++; }
  void device_ended(DeviceId, std::optional<double>) override {}
  void device_kind(DeviceId, std::string) override {}
  void device_failed(DeviceId, std::string, std::string) override {}
  void upload(DeviceId, std::string) override {}
  void document(DeviceId, const PollDocument& d) override {
    const std::string name = d.path.substr(d.path.rfind('/') + 1);  // all of it when no "/"
    if (name.empty() || name == "." || name == ".." || d.path != path_join({outputpath_, name}))
      throw ResultMessageError("a document outside the run's output folder: " + d.path);
  }
  void md5_row(DeviceId, Md5Row) override {}
  void fs_row(DeviceId, FsckResult) override {}
  void cert_row(DeviceId, ApCertResult) override {}
  void count(std::string_view, std::int64_t) override {}
  void error(std::string_view, std::int64_t) override {}
  void ap_learned(std::shared_ptr<marrik::Ap>) override {}

 private:
  const std::string& outputpath_;
  DeviceId next_ = 0;
};

// The run's sink, but an AP a controller's result lists is a job the run now waits
// for, not a device for its own AP workers.
class ReplaySink : public ResultSink {
 public:
  ReplaySink(ResultSink& run, std::function<void(std::shared_ptr<marrik::Ap>)> learned)
      : run_(run), learned_(std::move(learned)) {}
  DeviceId device_started(DeviceStarted d) override { return run_.device_started(std::move(d)); }
  void device_ended(DeviceId d, std::optional<double> seconds) override { run_.device_ended(d, seconds); }
  void device_kind(DeviceId d, std::string k) override { run_.device_kind(d, std::move(k)); }
  void device_failed(DeviceId d, std::string e, std::string k) override {
    run_.device_failed(d, std::move(e), std::move(k));
  }
  void upload(DeviceId d, std::string f) override { run_.upload(d, std::move(f)); }
  void document(DeviceId d, const PollDocument& doc) override { run_.document(d, doc); }
  void md5_row(DeviceId d, Md5Row r) override { run_.md5_row(d, std::move(r)); }
  void fs_row(DeviceId d, FsckResult r) override { run_.fs_row(d, std::move(r)); }
  void cert_row(DeviceId d, ApCertResult r) override { run_.cert_row(d, std::move(r)); }
  void count(std::string_view k, std::int64_t n) override { run_.count(k, n); }
  void error(std::string_view k, std::int64_t n) override { run_.error(k, n); }
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override { learned_(std::move(ap)); }

 private:
  ResultSink& run_;
  std::function<void(std::shared_ptr<marrik::Ap>)> learned_;
};

class Coordinator {
 public:
  Coordinator(const Settings& settings, const RunEnvironment& env, const Md5Database& md5_db,
              DeviceSelection& selection, ResultSink& sink, Logger& log, CoordinatorTiming timing)
      : settings_(settings),
        env_(env),
        selection_(selection),
        sink_(sink),
        log_(log),
        timing_(timing),
        run_id_(make_run_id(env)),
        base_(job_template(run_id_, settings, env, md5_db, known_hosts_text(settings))) {
    store_.add_text(base_.known_hosts);
  }

  void run() {
    if (settings_.dist_deadline.count() > 0)
      base_.not_after = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + settings_.dist_deadline).time_since_epoch())
                            .count();
    make_jobs();
    for (std::size_t i = 0; i < jobs_.size(); ++i) published_[jobs_[i].job_id] = i;
    try {
      open();
    } catch (const AmqpError& e) {
      throw StartupError("Distribution through the RabbitMQ server " + settings_.dx_srv_addr + ":" +
                         settings_.dx_srv_port + " failed: " + e.what());
    }
    log_.info("Distribution: run " + run_id_ + ", " + std::to_string(jobs_.size()) + " jobs, results on " +
              reply_queue(run_id_));
    for (std::size_t i = 0; i < jobs_.size(); ++i) publish(i);
    const auto started = Clock::now();
    milliseconds pause{1000};
    while (!ledger_.complete()) {
      if (settings_.dist_deadline.count() > 0 && Clock::now() - started >= settings_.dist_deadline) break;
      if (marrik::DeviceDeadline::interrupted()) break;
      try {
        if (auto event = conn_->wait_event(timing_.poll)) {
          if (event->kind == AmqpConnection::Event::Kind::delivery)
            take(event->delivery);
          else if (event->kind == AmqpConnection::Event::Kind::confirm)
            confirmed(event->confirm);
        }
        pause = milliseconds(1000);
      } catch (const AmqpError& e) {
        log_.error(std::string("Distribution: broker connection lost: ") + e.what());
        if (!reconnect(pause, started)) {
          sink_.error("Distribution failed: broker unreachable");
          break;
        }
      }
    }
    for (const auto& [id, parked] : parked_)
      log_.error("Distribution: dropped the result of " + id + ": no listing of its controller gave it");
    for (const auto& [id, entry] : ledger_.still_waiting()) {
      const std::string line = "No result from any worker (site " + entry.site + ")";
      log_.critical(line + ": " + entry.device);
      sink_.error(line);
      if (entry.ap) sink_.count(kApFailCount);
    }
  }

 private:
  // The template of the jobs of a site: the run's work, written for the site and
  // signed once with its key.
  const Job& site_base(const std::string& site) {
    auto it = site_bases_.find(site);
    if (it == site_bases_.end()) it = site_bases_.emplace(site, site_template(base_, site, settings_.site_keys)).first;
    return it->second;
  }

  void make_jobs() {
    for (const auto& [name, c] : settings_.config_data.wlcs) {
      const DeviceSelection::ControllerWork work = selection_.controller_work(c.get());
      if (!c || c->generation == 0 || work == DeviceSelection::ControllerWork::none) continue;
      const std::string* site = settings_.config_data.wlc_sites.find(name);
      const bool whole = work == DeviceSelection::ControllerWork::whole;
      jobs_.push_back(controller_job(site_base(site ? *site : "default"), name, *c, whole, whole, selection_.patterns()));
      controllers_[jobs_.back().job_id] = {c, name, jobs_.back().site};
    }
    for (const auto& ap : settings_.imported_aps.aps) {
      if (!selection_.imported_ap_chosen(*ap)) continue;
      jobs_.push_back(ap_job(site_base(settings_.site), "", *ap, store_));
    }
    for (const Job& j : jobs_) ledger_.expect(j.job_id, j.site, job_device(j), j.kind == Job::Kind::ap);
  }

  void open() {
    conn_ = std::make_unique<AmqpConnection>(broker_target(settings_), timing_.call_limit);
    conn_->confirm_select();
    std::set<std::string> sites;
    for (const Job& j : jobs_) sites.insert(j.site);
    for (const std::string& site : sites)
      if (declare_site(*conn_, site) == 0 && !warned_)
        log_.warning("Distribution: no worker serves the site " + site + " (the queue " + site_queue(site) +
                     " has no consumer); its jobs wait for one until the deadline");
    warned_ = true;
    const auto expires = std::chrono::seconds(settings_.dist_deadline.count() > 0 ? settings_.dist_deadline.count()
                                                                                 : 86400) +
                         std::chrono::seconds(3600);
    declare_reply_queue(*conn_, run_id_, expires);
    conn_->consume(reply_queue(run_id_));
    unconfirmed_.clear();
  }

  void publish(std::size_t index) {
    const Job& j = jobs_[index];
    // Signed as it is sent (again after a reconnection), not kept: the bytes are the same.
    const SignedMessage m = sign_job(j, settings_.site_keys);
    const std::uint64_t tag = conn_->publish(kJobsExchange, j.site, m.body, job_properties(j, m.signature));
    unconfirmed_[tag] = index;
  }

  void confirmed(const AmqpConnection::Confirm& c) {
    settle_confirmed(unconfirmed_, c, [&](std::size_t index, bool ack) {
      if (ack) return;
      const Job& j = jobs_[index];
      const std::string line = "Job not taken by the broker: " + job_device(j);
      log_.critical(line);
      if (ledger_.failed(j.job_id)) {
        sink_.error(line);
        if (j.kind == Job::Kind::ap) sink_.count(kApFailCount);
      }
    });
  }

  void take(const AmqpConnection::Delivery& d) {
    const std::string kind = header(d, kKindHeader);
    if (kind == kResultKind)
      take_result(d.body, header(d, kSignatureHeader), d.message_id);
    else if (kind == kListingKind)
      take_listing(d);
    else if (kind == kJobKind)
      take_dead_job(d);
    else
      log_.error("Distribution: dropped a message that is neither a result nor a job (" + d.message_id + ")");
    conn_->ack(d.delivery_tag);
  }

  // The job a result of `site` answers: one the run published for the site, or an AP
  // job a listing of one of its controller jobs of the site gave.
  enum class Answers { published, listed, not_yet_listed, none };
  Answers answers(const std::string& job_id, const std::string& site, bool ap) const {
    if (auto it = published_.find(job_id); it != published_.end()) {
      const Job& j = jobs_[it->second];
      return j.site == site && (j.kind == Job::Kind::ap) == ap ? Answers::published : Answers::none;
    }
    if (!ap) return Answers::none;
    if (auto it = listed_.find(job_id); it != listed_.end())
      return controllers_.at(it->second).site == site ? Answers::listed : Answers::none;
    // An AP job of a controller of the site whose listing has not been heard of yet.
    for (const auto& [id, c] : controllers_)
      if (c.site == site && job_id.starts_with(ap_job_id_prefix(run_id_, c.section)))
        return Answers::not_yet_listed;
    return Answers::none;
  }

  void take_result(const std::string& body, const std::string& signature, const std::string& message_id) {
    nlohmann::json messages;
    JobResult r;
    try {
      r = decode_job_result(body, messages);
      if (r.run_id != run_id_) {
        log_.warning("Distribution: dropped a result of another run (" + r.run_id + "): " + r.job_id);
        return;
      }
      if (!settings_.site_keys.verify(r.site, body, signature)) {
        log_.warning("Distribution: dropped a result not signed with the key of the site " + r.site + " (" +
                     r.job_id + ")");
        return;
      }
      switch (answers(r.job_id, r.site, r.ap)) {
        case Answers::published:
        case Answers::listed:
          break;
        case Answers::not_yet_listed:
          // Kept aside until the listing that gives it is heard of; dropped at the end
          // otherwise.
          parked_[r.job_id] = Parked{body, signature, message_id};
          return;
        case Answers::none:
          log_.warning("Distribution: dropped a result of a job the run did not give to the site " + r.site + " (" +
                       r.job_id + ")");
          return;
      }
      CheckingSink checking(env_.outputpath);
      ResultReplay check(checking);
      for (const auto& m : messages) check.apply(m);
    } catch (const ResultMessageError& e) {
      log_.error("Distribution: dropped a message that is not a result (" + message_id + "): " + e.what());
      return;
    }
    if (!ledger_.result(r.job_id, r.site, r.device, r.ap)) {
      log_.debug("Distribution: a repeated result of " + r.job_id + " dropped");
      return;
    }
    // The APs a controller listed are jobs of their own now, on the controller's site.
    const auto controller = controllers_.find(r.job_id);
    const std::string section = controller == controllers_.end() ? "" : controller->second.section;
    ReplaySink into(sink_, [&](std::shared_ptr<marrik::Ap> ap) {
      sink_.count(kApProcCount);
      if (controller != controllers_.end()) selection_.listed_ap_chosen(ap->hostname, *controller->second.record);
      const std::string id = ap_job_id(run_id_, section, ap->hostname, ap->ipaddr);
      if (controller != controllers_.end()) listed_.emplace(id, r.job_id);
      ledger_.expect(id, r.site, ap->hostname + " (" + ap->ipaddr + ")", true);
    });
    ResultReplay replay(into);
    for (const auto& m : messages) replay.apply(m);
    record_host_keys(r);
    if (controller != controllers_.end()) take_parked();
  }

  // The keys a worker's connections recorded on first contact go into the run's store,
  // as a run's own connections would record them; only keys of the job's own device.
  void record_host_keys(const JobResult& r) {
    const auto at = r.job_id.rfind('@');
    const std::string address = at == std::string::npos ? "" : r.job_id.substr(at + 1);
    const auto controller = controllers_.find(r.job_id);
    const std::string device = controller != controllers_.end() ? controller->second.record->ipaddr : address;
    for (const JobResult::HostKey& k : r.host_keys) {
      const std::string host = k.name.starts_with("[") ? k.name.substr(1, k.name.find(']') - 1) : k.name;
      if (device.empty() || host != base::to_lower(device)) {
        log_.warning("Distribution: the result of " + r.job_id + " names a host key of another host (" + k.name +
                     "): not recorded");
        continue;
      }
      try {
        if (env_.connection.host_keys->check(k.name, {k.type, k.base64}) == marrik::KnownHostsFile::Outcome::changed)
          log_.warning("Distribution: the host key of " + k.name + " a worker recorded differs from the one in " +
                       env_.connection.host_keys->path() + ": not recorded");
      } catch (const std::exception& e) {
        const std::string line = "Distribution: cannot record a host key in " + env_.connection.host_keys->path();
        log_.error(line + ": " + e.what());
        sink_.error(line);
      }
    }
  }

  // A controller's listing as it is read: the AP jobs it gave, whose results the run
  // now keeps.
  void take_listing(const AmqpConnection::Delivery& d) {
    ListingNotice n;
    try {
      n = decode_listing_notice(d.body);
    } catch (const ResultMessageError& e) {
      log_.error("Distribution: dropped a message that is not a listing (" + d.message_id + "): " + e.what());
      return;
    }
    if (n.run_id != run_id_) return;
    const auto controller = controllers_.find(n.job_id);
    if (!settings_.site_keys.verify(n.site, d.body, header(d, kSignatureHeader)) || controller == controllers_.end() ||
        controller->second.site != n.site) {
      log_.warning("Distribution: dropped a listing not signed for a controller job of the site " + n.site + " (" +
                   n.job_id + ")");
      return;
    }
    const std::string prefix = ap_job_id_prefix(run_id_, controller->second.section);
    for (const std::string& id : n.ap_jobs)
      if (id.starts_with(prefix)) listed_.emplace(id, n.job_id);
    take_parked();
  }

  // The results kept aside whose listing has now been heard of.
  void take_parked() {
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (!listed_.count(it->first)) {
        ++it;
        continue;
      }
      const Parked p = std::move(it->second);
      it = parked_.erase(it);
      take_result(p.body, p.signature, p.message_id);
    }
  }

  void take_dead_job(const AmqpConnection::Delivery& d) {
    Job j;
    try {
      j = decode_job(d.body);
    } catch (const JobMessageError& e) {
      log_.error("Distribution: dropped a dead message that is not a job: " + std::string(e.what()));
      return;
    }
    if (j.run_id != run_id_) return;
    // A job that went the dead-letter path is one the run, or a worker of the site, signed.
    const Answers which = answers(j.job_id, j.site, j.kind == Job::Kind::ap);
    if (!settings_.site_keys.verify(j.site, d.body, header(d, kSignatureHeader)) ||
        (which != Answers::published && which != Answers::listed)) {
      log_.warning("Distribution: dropped a dead job not signed for a job of the run (" + j.job_id + ")");
      return;
    }
    if (!ledger_.failed(j.job_id)) return;
    const std::string line = "Job failed on " + std::to_string(kJobDeliveries) + " deliveries: " + job_device(j);
    log_.critical(line);
    sink_.error(line);
    if (j.kind == Job::Kind::ap) sink_.count(kApFailCount);
  }

  // False once the broker stayed away past dx_retry_limit, the deadline or a stop.
  bool reconnect(milliseconds& pause, Clock::time_point started) {
    conn_.reset();
    const auto gave_up_at = Clock::now() + settings_.dx_retry_limit;
    while (true) {
      marrik::DeviceDeadline::sleep_for(pause);
      pause = std::min(pause * 2, milliseconds(30'000));
      try {
        open();
        log_.info("Distribution: broker connection open again");
        // Jobs the broker may not have taken are sent again; their workers' results are
        // kept once, as every result is.
        for (std::size_t i = 0; i < jobs_.size(); ++i)
          if (const auto* e = ledger_.find(jobs_[i].job_id); e && e->state == JobLedger::Entry::State::waiting)
            publish(i);
        return true;
      } catch (const AmqpError& e) {
        log_.error(std::string("Distribution: broker still unreachable: ") + e.what());
        const bool past_deadline =
            settings_.dist_deadline.count() > 0 && Clock::now() - started >= settings_.dist_deadline;
        if (Clock::now() > gave_up_at || past_deadline || marrik::DeviceDeadline::interrupted()) {
          log_.critical("Distribution: gave up on the broker");
          return false;
        }
      }
    }
  }

  const Settings& settings_;
  const RunEnvironment& env_;
  DeviceSelection& selection_;
  ResultSink& sink_;
  Logger& log_;
  CoordinatorTiming timing_;
  std::string run_id_;
  Job base_;
  std::vector<Job> jobs_;
  // A controller's job: its record (for the --only account of what its listing
  // chose) and its section (whose AP credentials its listed APs take).
  struct ControllerOf {
    std::shared_ptr<marrik::Controller> record;
    std::string section;
    std::string site;
  };
  std::map<std::string, ControllerOf> controllers_;  // job id -> the controller
  std::map<std::string, Job> site_bases_;             // site -> its jobs' template
  marrik::KnownHostsTable store_;                     // the run's host keys, for its AP jobs
  std::map<std::string, std::size_t> published_;      // job id -> jobs_
  std::map<std::string, std::string> listed_;         // AP job id -> the controller job that listed it
  // Results of listed APs that came before their listing, until it does.
  struct Parked {
    std::string body, signature, message_id;
  };
  std::map<std::string, Parked> parked_;
  JobLedger ledger_;
  std::unique_ptr<AmqpConnection> conn_;
  std::map<std::uint64_t, std::size_t> unconfirmed_;  // publish tag -> jobs_
  bool warned_ = false;  // the sites without a worker, said once at the start
};

}  // namespace

std::string known_hosts_text(const RunSettings& settings) {
  if (settings.ssh_host_key_policy == "off") return {};
  base::UniqueFd f(::open(settings.ssh_known_hosts.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  // A store not there yet holds nothing; one that cannot be read fails the start-up.
  if (!f) {
    if (errno == ENOENT) return {};
    throw StartupError("cannot read the known hosts file " + settings.ssh_known_hosts + ": " + std::strerror(errno));
  }
  if (const int error = base::read_all(f.get(), text); error != 0)
    throw StartupError("cannot read the known hosts file " + settings.ssh_known_hosts + ": " + std::strerror(error));
  return text;
}

std::string make_run_id(const RunEnvironment& env) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string h;
  for (const char* p = host; *p; ++p) h += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-') ? *p : '_';
  return env.current_time_str + "-" + (h.empty() ? "host" : h) + "-" + std::to_string(::getpid());
}

void coordinate(const Settings& settings, const RunEnvironment& env, const Md5Database& md5_db,
                DeviceSelection& selection, ResultSink& sink, Logger& log, CoordinatorTiming timing) {
  Coordinator(settings, env, md5_db, selection, sink, log, timing).run();
}

}  // namespace kelvarro
