// The worker service; see worker.hpp.
#include "kelvarro/worker.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvarro/amqp_connection.hpp"
#include "kelvarro/job_signing.hpp"
#include "kelvarro/job_work.hpp"
#include "kelvarro/joinable_queue.hpp"
#include "kelvarro/result_message.hpp"
#include "kelvarro/run_summary.hpp"
#include "kelvarro/work_queues.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A message to publish, and where.
struct Outgoing {
  std::string exchange;
  std::string routing_key;
  std::string body;
  AmqpConnection::Message properties;
};

// A job taken off the broker, to be done; `pending` names its entry on the connection
// thread.
struct Task {
  std::uint64_t pending = 0;
  Job job;
};
// A message of a job's, ready to be published: its AP jobs as the controller lists
// them, its result last.
struct Ready {
  std::uint64_t pending = 0;
  Outgoing message;
  bool last = false;
  std::string listed_job;  // an AP job of the listing: its job id
};
using Publish = std::function<void(Ready)>;

// What the work on one job gives, kept for its result. The APs a controller lists
// become jobs of their own at once, so that other workers take them while the
// controller's work goes on, as a run's own AP workers would; each is signed with the
// site's key and carries the controller job's work as the coordinator signed it.
class JobSink : public MessageSink {
 public:
  JobSink(const Task& task, std::vector<std::string>& messages, const Publish& publish, const SiteKeys& keys)
      : MessageSink([&messages](std::string m) { messages.push_back(std::move(m)); }),
        task_(task),
        publish_(publish),
        keys_(keys) {}
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override {
    const Job& job = task_.job;
    // The run's host keys, read once for the whole listing.
    if (!store_) {
      store_.emplace();
      store_->add_text(job.known_hosts);
    }
    Job ap_job_of = ap_job(job, job.section, *ap, *store_);
    const SignedMessage m = sign_job(ap_job_of, keys_);
    publish_({task_.pending, Outgoing{kJobsExchange, job.site, m.body, job_properties(ap_job_of, m.signature)}, false,
              ap_job_of.job_id});
    ++listed_;
    MessageSink::ap_learned(std::move(ap));
  }
  long listed() const { return listed_; }

 private:
  const Task& task_;
  const Publish& publish_;
  const SiteKeys& keys_;
  std::optional<marrik::KnownHostsTable> store_;
  long listed_ = 0;
};

void do_task(const Task& t, const Settings& own, const marrik::ConnectionPolicy& connection, Logger& log,
             const Publish& publish) {
  const Job& job = t.job;
  JobResult result{.run_id = job.run_id,
                   .job_id = job.job_id,
                   .site = job.site,
                   .device = job_device(job),
                   .ap = job.kind == Job::Kind::ap,
                   .messages = {},
                   .host_keys = {}};
  JobSink sink(t, result.messages, publish, own.site_keys);
  // The run's recorded keys, under the run's policy; what a first contact records goes
  // back with the result to the run's store.
  const std::shared_ptr<marrik::HostKeys> host_keys = job_host_keys(job);
  try {
    do_job(job, own, connection, host_keys, log, sink);
  } catch (const std::exception& e) {
    // The job's work ends here; its result says why, so the run counts it.
    log.error("Job " + job.job_id + ": " + e.what());
    result.messages.clear();
    MessageSink failure([&](std::string m) { result.messages.push_back(std::move(m)); });
    failure.error(e.what());
    if (result.ap) failure.count(kApFailCount);
  }
  for (const auto& [name, key] : host_keys->learned()) result.host_keys.push_back({name, key.type, key.base64});
  log.info("Worker: done " + job.job_id + " (" + std::to_string(sink.listed()) + " AP jobs listed)");
  const std::string body = encode_job_result(result);
  const std::string signature = own.site_keys.sign(job.site, body);
  publish({t.pending,
           Outgoing{kResultsExchange, job.run_id, body, work_message(job.run_id, kResultKind, job.job_id, signature)},
           true, ""});
}

class Worker {
 public:
  Worker(const Settings& own, const marrik::ConnectionPolicy& connection, Logger& log,
         const std::atomic<bool>& stopping)
      : own_(own), connection_(connection), log_(log), stopping_(stopping) {}
  // However serving ended (the broker gone for good included), the job threads see
  // their queue closed and return, so the process ends rather than waits on them.
  ~Worker() {
    tasks_.close();
    pool_.clear();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  int run() {
    // A broker that is starting (or a quorum queue whose replicas are still being
    // elected) refuses for a moment: the first connection is tried again, within
    // dx_retry_limit, as a lost one is.
    const auto gave_up_at = Clock::now() + own_.dx_retry_limit;
    for (milliseconds pause{1000};; pause = std::min(pause * 2, milliseconds(30'000))) {
      try {
        open();
        break;
      } catch (const AmqpError& e) {
        if (Clock::now() + pause > gave_up_at || stopping_) {
          log_.critical("Worker: cannot reach the broker " + own_.dx_srv_addr + ":" + own_.dx_srv_port + ": " +
                        e.what());
          return 1;
        }
        log_.warning(std::string("Worker: the broker refused, trying again: ") + e.what());
        conn_.reset();
        std::this_thread::sleep_for(pause);
      }
    }
    const long threads = std::max(1L, own_.concurrent_conn);
    for (long i = 0; i < threads; ++i) pool_.emplace_back([this] { work(); });
    log_.info("Worker: serving the sites " + sites_text() + " with " + std::to_string(threads) + " threads");
    serve();
    tasks_.close();
    pool_.clear();
    log_.info("Worker: stopped");
    return 0;
  }

 private:
  // A job taken: the messages it has given so far (those the broker confirmed emptied),
  // until the broker confirmed all of them and its result among them.
  struct Pending {
    std::uint64_t delivery_tag = 0;
    std::uint64_t connection = 0;  // which connection handed it out
    std::string run_id, job_id, site;  // for its listing notices
    std::vector<Outgoing> messages{};
    std::vector<bool> confirmed{};  // per message
    std::size_t unconfirmed = 0;
    bool finished = false;  // its result is among the messages
    bool refused = false;   // the broker did not take one of them
  };

  std::string sites_text() const {
    std::string s;
    for (const std::string& site : own_.sites) s += (s.empty() ? "" : ", ") + site;
    return s;
  }

  void open() {
    conn_ = std::make_unique<AmqpConnection>(broker_target(own_), milliseconds(10'000));
    ++connection_id_;
    conn_->confirm_select();
    for (const std::string& site : own_.sites) declare_site(*conn_, site);
    conn_->qos(std::uint16_t(std::clamp(own_.concurrent_conn, 1L, 65535L)));
    consumer_sites_.clear();
    if (!stopping_)
      for (const std::string& site : own_.sites) consumer_sites_[conn_->consume(site_queue(site))] = site;
    tag_to_pending_.clear();
  }

  void work() {
    const Publish publish = [this](Ready r) {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(r));
    };
    while (auto task = tasks_.get()) {
      do_task(*task, own_, connection_, log_, publish);
      tasks_.task_done();
    }
  }

  // Publishes what the job threads gave since the last call. Each message is in its
  // job's entry before any is published: should the connection fail on the way, the
  // ones not yet published go out with the rest on the next one.
  void publish_ready() {
    std::deque<Ready> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(ready_);
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> fresh;
    // The run hears of a listing's AP jobs before they go out, so that it knows their
    // results as they come: one notice per job and batch, ahead of its AP jobs.
    std::map<std::uint64_t, ListingNotice> notices;
    std::vector<std::uint64_t> noticed;  // in the order first met
    for (const Ready& r : ready) {
      if (r.listed_job.empty()) continue;
      auto [it, first] = notices.try_emplace(r.pending);
      if (first) {
        const Pending& p = pending_.at(r.pending);
        it->second = {.run_id = p.run_id, .job_id = p.job_id, .site = p.site, .ap_jobs = {}};
        noticed.push_back(r.pending);
      }
      it->second.ap_jobs.push_back(r.listed_job);
    }
    for (auto it = noticed.rbegin(); it != noticed.rend(); ++it) {
      const std::uint64_t id = *it;
      const ListingNotice& n = notices.at(id);
      const std::string body = encode_listing_notice(n);
      Ready r{id, Outgoing{kResultsExchange, n.run_id, body,
                           work_message(n.run_id, kListingKind, n.job_id, own_.site_keys.sign(n.site, body))},
              false, ""};
      ready.push_front(std::move(r));
    }
    for (Ready& r : ready) {
      Pending& p = pending_.at(r.pending);
      p.messages.push_back(std::move(r.message));
      p.confirmed.push_back(false);
      p.finished = r.last;
      ++p.unconfirmed;
      fresh.emplace_back(r.pending, p.messages.size() - 1);
    }
    for (const auto& [id, index] : fresh) publish(id, index);
  }

  void publish(std::uint64_t id, std::size_t index) {
    const Outgoing& m = pending_.at(id).messages[index];
    tag_to_pending_[conn_->publish(m.exchange, m.routing_key, m.body, m.properties)] = {id, index};
  }

  // What the broker did not confirm of a job, again on a new connection.
  void send_again(std::uint64_t id) {
    Pending& p = pending_.at(id);
    p.refused = false;
    p.unconfirmed = 0;
    for (std::size_t i = 0; i < p.messages.size(); ++i)
      if (!p.confirmed[i]) {
        publish(id, i);
        ++p.unconfirmed;
      }
  }

  void confirmed(const AmqpConnection::Confirm& c) {
    settle_confirmed(tag_to_pending_, c, [&](std::pair<std::uint64_t, std::size_t> sent, bool ack) {
      auto p = pending_.find(sent.first);
      if (p == pending_.end()) return;
      if (ack) {
        // The broker has it: it is never sent again, and a listing of thousands of APs
        // is not held until the controller's work ends.
        p->second.confirmed[sent.second] = true;
        p->second.messages[sent.second] = Outgoing{};
      } else
        p->second.refused = true;
      if (--p->second.unconfirmed == 0 && p->second.finished) {
        finish(p->second);
        pending_.erase(p);
      }
    });
  }

  void finish(Pending& p) {
    // A job from an earlier connection has gone back to the queue already.
    if (p.connection == connection_id_) {
      if (p.refused) {
        log_.error("Worker: the broker refused a result; the job goes back to its queue");
        conn_->nack(p.delivery_tag, true);
      } else {
        conn_->ack(p.delivery_tag);
      }
    }
    --in_hand_;
  }

  void take(const AmqpConnection::Delivery& d) {
    if (stopping_) {
      conn_->nack(d.delivery_tag, true);
      return;
    }
    const auto site = consumer_sites_.find(d.consumer_tag);
    if (site == consumer_sites_.end()) {
      // Not from a queue this connection consumes: nothing to check it by.
      conn_->nack(d.delivery_tag, true);
      return;
    }
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CheckedJob checked = check_job(d.body, header(d, kSignatureHeader), site->second, own_.site_keys, now);
    switch (checked.verdict) {
      case CheckedJob::Verdict::ok:
        break;
      case CheckedJob::Verdict::not_signed:
        // Before anything touches a device: whoever wrote it does not hold the key.
        log_.warning("Job for site " + site->second + " not signed by a coordinator: dropped (" + checked.why +
                     "; message " + d.message_id + ")");
        conn_->ack(d.delivery_tag);
        return;
      case CheckedJob::Verdict::not_a_job:
        // Handing it out again would fail the same way.
        log_.error("Worker: dropped a message of " + d.routing_key + " that is not a job: " + checked.why);
        conn_->reject(d.delivery_tag, false);
        return;
      case CheckedJob::Verdict::expired:
        log_.info("Worker: dropped " + checked.job.job_id + ": " + checked.why);
        conn_->ack(d.delivery_tag);
        return;
    }
    ++in_hand_;
    log_.debug("Worker: took " + checked.job.job_id + (d.redelivered ? " (handed out before)" : ""));
    const std::uint64_t id = next_pending_++;
    const Job& job = checked.job;
    pending_.emplace(id, Pending{.delivery_tag = d.delivery_tag,
                                 .connection = connection_id_,
                                 .run_id = job.run_id,
                                 .job_id = job.job_id,
                                 .site = job.site});
    tasks_.put({id, std::move(checked.job)});
  }

  void serve() {
    milliseconds pause{1000};
    while (true) {
      try {
        publish_ready();
        if (stopping_ && in_hand_ == 0) return;
        if (auto event = conn_->wait_event(milliseconds(100))) {
          if (event->kind == AmqpConnection::Event::Kind::delivery)
            take(event->delivery);
          else if (event->kind == AmqpConnection::Event::Kind::confirm)
            confirmed(event->confirm);
        }
        pause = milliseconds(1000);
      } catch (const AmqpError& e) {
        log_.error(std::string("Worker: broker connection lost: ") + e.what());
        reconnect(pause);
      }
    }
  }

  void reconnect(milliseconds& pause) {
    conn_.reset();
    const auto gave_up_at = Clock::now() + own_.dx_retry_limit;
    while (true) {
      for (auto until = Clock::now() + pause; Clock::now() < until;) {
        std::this_thread::sleep_for(milliseconds(100));
        if (stopping_ && Clock::now() > gave_up_at) break;
      }
      pause = std::min(pause * 2, milliseconds(30'000));
      try {
        open();
        log_.info("Worker: broker connection open again");
        // What was not confirmed is sent again: the jobs were handed out again with the
        // old connection, and the run keeps one result of each.
        for (auto& [id, p] : pending_) send_again(id);
        return;
      } catch (const AmqpError& e) {
        log_.error(std::string("Worker: broker still unreachable: ") + e.what());
        if (stopping_ && Clock::now() > gave_up_at) {
          // Nothing more can be sent: the jobs go to another worker.
          tasks_.join();
          in_hand_ = 0;
          throw;
        }
      }
    }
  }

  const Settings& own_;
  const marrik::ConnectionPolicy& connection_;
  Logger& log_;
  const std::atomic<bool>& stopping_;
  std::unique_ptr<AmqpConnection> conn_;
  std::uint64_t connection_id_ = 0;
  JoinableQueue<Task> tasks_;
  std::vector<std::jthread> pool_;
  std::mutex mutex_;
  std::deque<Ready> ready_;  // guarded by mutex_
  std::map<std::uint64_t, Pending> pending_;  // jobs taken and not yet settled
  std::uint64_t next_pending_ = 0;
  // publish tag -> the pending_ entry and its message
  std::map<std::uint64_t, std::pair<std::uint64_t, std::size_t>> tag_to_pending_;
  long in_hand_ = 0;  // jobs taken and not yet settled
  std::map<std::string, std::string> consumer_sites_;  // consumer tag -> the site of its queue
};

}  // namespace

int run_worker(const Settings& own, const marrik::ConnectionPolicy& connection, Logger& log,
               const std::atomic<bool>& stopping) {
  Worker w(own, connection, log, stopping);
  try {
    return w.run();
  } catch (const AmqpError& e) {
    log.critical(std::string("Worker: gave up on the broker: ") + e.what());
    return 1;
  }
}

}  // namespace kelvarro
