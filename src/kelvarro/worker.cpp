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
};
using Publish = std::function<void(Ready)>;

// What the work on one job gives, kept for its result. The APs a controller lists
// become jobs of their own at once, so that other workers take them while the
// controller's work goes on, as a run's own AP workers would.
class JobSink : public MessageSink {
 public:
  JobSink(const Task& task, std::vector<std::string>& messages, const Publish& publish)
      : MessageSink([&messages](std::string m) { messages.push_back(std::move(m)); }),
        task_(task),
        publish_(publish) {}
  void ap_learned(std::shared_ptr<marrik::Ap> ap) override {
    const Job& job = task_.job;
    Job ap_job_of = ap_job(job, job.section, *ap);
    publish_({task_.pending, Outgoing{kJobsExchange, job.site, encode_job(ap_job_of), job_properties(ap_job_of)}});
    ++listed_;
    MessageSink::ap_learned(std::move(ap));
  }
  long listed() const { return listed_; }

 private:
  const Task& task_;
  const Publish& publish_;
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
                   .messages = {}};
  JobSink sink(t, result.messages, publish);
  try {
    do_job(job, own, connection, log, sink);
  } catch (const std::exception& e) {
    // The job's work ends here; its result says why, so the run counts it.
    log.error("Job " + job.job_id + ": " + e.what());
    result.messages.clear();
    MessageSink failure([&](std::string m) { result.messages.push_back(std::move(m)); });
    failure.error(e.what());
    if (result.ap) failure.count(kApFailCount);
  }
  log.info("Worker: done " + job.job_id + " (" + std::to_string(sink.listed()) + " AP jobs listed)");
  publish({t.pending,
           Outgoing{kResultsExchange, job.run_id, encode_job_result(result),
                    work_message(job.run_id, kResultKind, job.job_id)},
           true});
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
    if (!stopping_)
      for (const std::string& site : own_.sites) conn_->consume(site_queue(site));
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
    const std::uint64_t id = next_pending_++;
    pending_.emplace(id, Pending{.delivery_tag = d.delivery_tag, .connection = connection_id_});
    tasks_.put({id, std::move(job)});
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
