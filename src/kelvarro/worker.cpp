// The worker service; see worker.hpp.
#include "kelvarro/worker.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvarro/amqp_connection.hpp"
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

// A job taken off the broker, and then done.
struct Task {
  std::uint64_t delivery_tag = 0;
  std::uint64_t connection = 0;  // which connection handed it out
  Job job;
};
struct Done {
  std::uint64_t delivery_tag = 0;
  std::uint64_t connection = 0;
  std::vector<Outgoing> messages;  // AP jobs first, the result last
};

// What the work on one job gives, kept for its result; the APs a controller lists
// become jobs of their own.
class JobSink : public MessageSink {
 public:
  JobSink(const Job& job, std::vector<std::string>& messages, std::vector<Outgoing>& ap_jobs)
      : MessageSink([&messages](std::string m) { messages.push_back(std::move(m)); }), job_(job), ap_jobs_(ap_jobs) {}
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override {
    Job ap_job_of = ap_job(job_, job_.section, *ap);
    ap_jobs_.push_back(Outgoing{kJobsExchange, job_.site, encode_job(ap_job_of),
                                job_properties(ap_job_of)});
    MessageSink::ap_learned(std::move(ap));
  }

 private:
  const Job& job_;
  std::vector<Outgoing>& ap_jobs_;
};

Done do_task(const Task& t, const Settings& own, const marrik::ConnectionPolicy& connection, Logger& log) {
  const Job& job = t.job;
  JobResult result{.run_id = job.run_id,
                   .job_id = job.job_id,
                   .site = job.site,
                   .device = job_device(job),
                   .ap = job.kind == Job::Kind::ap,
                   .messages = {}};
  std::vector<Outgoing> out;
  JobSink sink(job, result.messages, out);
  try {
    do_job(job, own, connection, log, sink);
  } catch (const std::exception& e) {
    // The job's work ends here; its result says why, so the run counts it.
    log.error("Job " + job.job_id + ": " + e.what());
    result.messages.clear();
    out.clear();
    MessageSink failure([&](std::string m) { result.messages.push_back(std::move(m)); });
    failure.error(e.what());
    if (result.ap) failure.count(kApFailCount);
  }
  out.push_back(Outgoing{kResultsExchange, job.run_id, encode_job_result(result),
                         work_message(job.run_id, kResultKind, job.job_id)});
  log.info("Worker: done " + job.job_id + " (" + std::to_string(out.size() - 1) + " AP jobs listed)");
  return {t.delivery_tag, t.connection, std::move(out)};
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
  struct Pending {
    std::uint64_t delivery_tag;
    std::uint64_t connection;
    std::size_t unconfirmed;
    std::vector<Outgoing> messages;
    bool refused = false;  // the broker did not take one of them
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
    if (!stopping_)
      for (const std::string& site : own_.sites) conn_->consume(site_queue(site));
    tag_to_pending_.clear();
  }

  void work() {
    while (auto task = tasks_.get()) {
      Done done = do_task(*task, own_, connection_, log_);
      {
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(done));
      }
      tasks_.task_done();
    }
  }

  // Publishes what the job threads finished, and anything a lost connection left
  // unconfirmed.
  void publish_done() {
    std::deque<Done> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(done_);
    }
    for (Done& d : ready) {
      const std::uint64_t id = next_pending_++;
      pending_.emplace(id, Pending{d.delivery_tag, d.connection, d.messages.size(), std::move(d.messages)});
      send(id);
    }
  }

  void send(std::uint64_t id) {
    Pending& p = pending_.at(id);
    p.unconfirmed = p.messages.size();
    p.refused = false;
    for (const Outgoing& m : p.messages)
      tag_to_pending_[conn_->publish(m.exchange, m.routing_key, m.body, m.properties)] = id;
  }

  void confirmed(const AmqpConnection::Confirm& c) {
    settle_confirmed(tag_to_pending_, c, [&](std::uint64_t id, bool ack) {
      auto p = pending_.find(id);
      if (p == pending_.end()) return;
      if (!ack) p->second.refused = true;
      if (--p->second.unconfirmed == 0) {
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
    Job job;
    try {
      job = decode_job(d.body);
    } catch (const JobMessageError& e) {
      // Not a job: handing it out again would fail the same way.
      log_.error("Worker: dropped a message of " + d.routing_key + " that is not a job: " + e.what());
      conn_->reject(d.delivery_tag, false);
      return;
    }
    ++in_hand_;
    log_.debug("Worker: took " + job.job_id + (d.redelivered ? " (handed out before)" : ""));
    tasks_.put({d.delivery_tag, connection_id_, std::move(job)});
  }

  void serve() {
    milliseconds pause{1000};
    while (true) {
      try {
        publish_done();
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
        // What was not confirmed is sent again; its jobs were handed out again already.
        for (auto& [id, p] : pending_) send(id);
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
  std::deque<Done> done_;  // guarded by mutex_
  std::map<std::uint64_t, Pending> pending_;  // results sent and not all confirmed
  std::uint64_t next_pending_ = 0;
  std::map<std::uint64_t, std::uint64_t> tag_to_pending_;  // publish tag -> pending_
  long in_hand_ = 0;  // jobs taken and not yet settled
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
