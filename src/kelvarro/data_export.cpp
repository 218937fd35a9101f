// The export of poll documents to an AMQP queue; see data_export.hpp.
#include "kelvarro/data_export.hpp"

#include "kelvarro/work_queues.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kelvarro/export_message_id.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {

using std::chrono::milliseconds;

namespace {

// Sends documents to a broker queue and holds each in pending_ until a confirm, a refusal or
// giving up settles it. publish appends to pending_ and runs pump, which takes in broker events,
// sends what is unsent and waits while too much is outstanding; finish runs the same loop until
// pending_ is empty. Connection errors inside that loop go to lost, which drops conn_ and marks
// the documents unsent, so that a later turn reconnects and sends them again. Once given_up_ is
// set it stays set, and further documents go straight to failed_.
std::string seconds(milliseconds d) { return std::to_string((d.count() + 999) / 1000) + " s"; }

}  // namespace

DataExport::DataExport(const ExportSettings& settings, const std::string& run_time, Logger& log,
                       ExportTiming timing)
    : settings_(settings),
      target_(broker_target(settings)),
      log_(log),
      timing_(timing),
      run_time_(run_time),
      // Never shorter than the time one answer of the broker is given.
      retry_limit_(std::max<milliseconds>(settings.dx_retry_limit, timing.call_limit)) {
  log_.info("Enabling Data Export to RabbitMQ server: " + settings.dx_srv_addr);
  try {
    conn_ = open(timing_.call_limit);
  } catch (const AmqpError& e) {
    throw StartupError("Data Export to RabbitMQ server " + settings.dx_srv_addr + ":" + settings.dx_srv_port +
                       " failed: " + e.what());
  }
  log_.info("Data Export to RabbitMQ channel ready: " + conn_->describe() + ", queue " + settings.dx_queue);
}

DataExport::~DataExport() = default;

// Connects, declares the queue and switches on confirms, all within `limit`.
std::unique_ptr<AmqpConnection> DataExport::open(milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // What remains of the one limit shared by all steps, so a slow connect shortens the time for the
  // later calls. The floor of 1 ms keeps the limit positive when the time is used up.
  auto left = [&] {
    return std::max(milliseconds(1),
                    std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  auto conn = std::make_unique<AmqpConnection>(target_, limit);
  conn->set_call_limit(left());
  conn->declare_queue(settings_.dx_queue, settings_.dx_durable);
  conn->set_call_limit(left());
  conn->confirm_select();
  // Calls after the opening get the full limit again, not the remainder of this one.
  conn->set_call_limit(timing_.call_limit);
  return conn;
}

void DataExport::publish(std::pair<std::string, std::string> item) {
  // Built first because the next statement moves item away, path included.
  std::string id = export_message_id(run_time_, item.first);
  pending_.push_back(Pending{.taken = Clock::now(), .message_id = std::move(id), .item = std::move(item)});
  pump(false);
}

std::vector<std::string> DataExport::finish() {
  pump(true);
  conn_.reset();
  return failed_;
}

void DataExport::pump(bool all) {
  for (;;) {
    // give_up leaves pending_ as it is; the documents are failed here on the next turn, so its
    // callers only have to come back to the loop.
    if (given_up_) {
      for (const Pending& p : pending_) fail(p.item.first);
      pending_.clear();
      return;
    }
    try {
      // What the broker said meanwhile first: one that went away since may have
      // confirmed documents before it did.
      if (conn_)
        while (auto event = conn_->wait_event(milliseconds(0))) handle(*event);
      if (pending_.empty()) return;
      // The front document was taken first, so its deadline is the earliest. A resend does not
      // renew taken: with a limit of 60 s, a document taken at 0 s and sent again at 50 s still
      // ends the export at 60 s.
      const auto deadline = pending_.front().taken + retry_limit_;
      if (Clock::now() >= deadline) {
        give_up("no confirm for " + pending_.front().item.first + " within " + seconds(retry_limit_));
        continue;
      }
      if (!conn_) {
        reconnect(deadline);
        continue;
      }
      if (!blocked_) {
        for (Pending& p : pending_) {
          if (p.sent) continue;
          // Tags count per channel, so a document sent again after a reconnect gets a new tag in
          // place of its old one.
          p.tag = conn_->publish(
              settings_.dx_queue, p.item.second,
              {.headers = {{"filename", p.item.first}}, .message_id = p.message_id, .persistent = settings_.dx_durable});
          p.sent = true;
        }
      }
      // Unsent documents count too: with a window of 1000, a blocked connection lets publish
      // return until 1000 are held and makes it wait at the next one.
      if (!all && pending_.size() <= timing_.window) return;
      // A blocked connection is waited on until the deadline: the broker said why it
      // is silent. An open one that says nothing for a whole call limit is taken for
      // lost.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (auto event = conn_->wait_event(blocked_ ? left : std::min(left, timing_.call_limit))) {
        handle(*event);
        continue;
      }
      // A wait cut short by the deadline goes back to the top, where the deadline check gives up;
      // otherwise the silence lasted a whole call limit and is treated as a lost connection.
      if (blocked_ || Clock::now() >= deadline) continue;
      throw AmqpError("no confirm from the broker within " + std::to_string(timing_.call_limit.count()) + " ms");
    } catch (const AmqpError& e) {
      lost(e.what());
    }
  }
}

void DataExport::handle(const AmqpConnection::Event& event) {
  switch (event.kind) {
    case AmqpConnection::Event::Kind::confirm:
      take(event.confirm);
      return;
    case AmqpConnection::Event::Kind::blocked:
      if (!blocked_)
        log_.warning("Data Export: RabbitMQ server " + settings_.dx_srv_addr + ":" + settings_.dx_srv_port +
                     " blocked publishing (" + event.reason + "); waiting for it to resume");
      blocked_ = true;
      return;
    case AmqpConnection::Event::Kind::unblocked:
      if (blocked_) log_.info("Data Export: RabbitMQ server resumed publishing");
      blocked_ = false;
      return;
    case AmqpConnection::Event::Kind::delivery:
      return;  // the export starts no consumer, so none comes
  }
}

void DataExport::take(const AmqpConnection::Confirm& confirm) {
  auto settle = [&](Pending& p) {
    if (confirm.ack) {
      ++exported_;
      log_.debug("Enqueued task for external processing: " + p.item.first);
    } else {
      log_.error("RabbitMQ refused the document " + p.item.first);
      fail(p.item.first);
    }
  };
  if (confirm.multiple) {
    // Documents are sent in queue order, so tags rise from the front: with 4, 5 and 6 pending, a
    // multiple confirm for 5 settles 4 and 5 and leaves 6.
    while (!pending_.empty() && pending_.front().sent && pending_.front().tag <= confirm.tag) {
      settle(pending_.front());
      pending_.pop_front();
    }
    return;
  }
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Pending& p) { return p.sent && p.tag == confirm.tag; });
  if (it == pending_.end()) return;
  settle(*it);
  pending_.erase(it);
}

void DataExport::lost(const std::string& why) {
  log_.critical("Lost connection to RabbitMQ: " + why);
  conn_.reset();
  // The block belonged to the dropped connection; if kept, it would stop pump from sending on the
  // new one.
  blocked_ = false;
  // Whatever was sent on the lost connection and not confirmed goes again.
  for (Pending& p : pending_) p.sent = false;
}

void DataExport::reconnect(Clock::time_point deadline) {
  milliseconds pause = timing_.first_pause;
  for (;;) {
    // Counts the coming pause in, so the export gives up at once rather than sleep past the
    // deadline: with 5 s left and a pause of 8 s, no further attempt is made.
    if (Clock::now() + pause > deadline) {
      give_up("no new connection within " + seconds(retry_limit_) + " of taking " + pending_.front().item.first);
      return;
    }
    std::this_thread::sleep_for(pause);
    try {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      conn_ = open(std::clamp(left, milliseconds(1), timing_.call_limit));
      log_.info("Data Export: reconnected to RabbitMQ, " + std::to_string(pending_.size()) +
                " unconfirmed document(s) to send again");
      return;
    } catch (const AmqpError& e) {
      log_.warning("Data Export: reconnecting to RabbitMQ failed: " + std::string(e.what()));
    }
    pause = std::min(pause * 2, timing_.longest_pause);
  }
}

void DataExport::give_up(const std::string& why) {
  given_up_ = true;
  log_.error("Data Export to RabbitMQ server " + settings_.dx_srv_addr + ":" + settings_.dx_srv_port +
             " stopped: " + why);
  conn_.reset();
  blocked_ = false;
}

void DataExport::fail(const std::string& path) {
  log_.error("Export failed: " + path);
  failed_.push_back(path);
}

}  // namespace kelvarro
