// The export of poll documents to an AMQP queue; see data_export.hpp.
#include "kelvarro/data_export.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kelvarro/startup_error.hpp"

namespace kelvarro {

using std::chrono::milliseconds;

DataExport::DataExport(const ExportSettings& settings, Logger& log, ExportTiming timing)
    : settings_(settings),
      target_{.host = settings.dx_srv_addr,
              .port = std::atoi(settings.dx_srv_port.c_str()),
              .user = settings.dx_srv_user,
              .password = settings.dx_srv_pasw.value_or(""),
              .vhost = "/"},
      log_(log),
      timing_(timing),
      retry_limit_(settings.dx_retry_limit) {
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
  auto left = [&] {
    return std::max(milliseconds(1),
                    std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  auto conn = std::make_unique<AmqpConnection>(target_, limit);
  conn->set_call_limit(left());
  conn->declare_queue(settings_.dx_queue);
  conn->set_call_limit(left());
  conn->confirm_select();
  conn->set_call_limit(timing_.call_limit);
  return conn;
}

void DataExport::publish(std::pair<std::string, std::string> item) {
  pending_.push_back(Pending{.item = std::move(item)});
  pump(false);
}

std::vector<std::string> DataExport::finish() {
  pump(true);
  conn_.reset();
  return failed_;
}

void DataExport::pump(bool all) {
  while (!given_up_) {
    try {
      if (!conn_) {
        reconnect();
        continue;
      }
      // The confirms that came in meanwhile first: a broker that went away since may
      // have confirmed documents before it did.
      while (auto confirm = conn_->wait_confirm(milliseconds(0))) take(*confirm);
      for (Pending& p : pending_) {
        if (p.sent) continue;
        p.tag = conn_->publish(settings_.dx_queue, p.item.second, p.item.first);
        p.sent = true;
      }
      const bool wait = all ? !pending_.empty() : pending_.size() > timing_.window;
      if (auto confirm = conn_->wait_confirm(wait ? timing_.call_limit : milliseconds(0))) {
        take(*confirm);
        continue;
      }
      if (!wait) return;
      throw AmqpError("no confirm from the broker within " + std::to_string(timing_.call_limit.count()) + " ms");
    } catch (const AmqpError& e) {
      lost(e.what());
    }
  }
  for (const Pending& p : pending_) fail(p.item.first);
  pending_.clear();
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
  // Whatever was sent on the lost connection and not confirmed goes again.
  for (Pending& p : pending_) p.sent = false;
}

void DataExport::reconnect() {
  const auto since = std::chrono::steady_clock::now();
  milliseconds pause = timing_.first_pause;
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - since;
    if (waited + pause > retry_limit_) {
      given_up_ = true;
      log_.error("Data Export: gave up reconnecting to RabbitMQ server " + settings_.dx_srv_addr + ":" +
                 settings_.dx_srv_port + " after " + std::to_string(retry_limit_.count()) + " s");
      return;
    }
    std::this_thread::sleep_for(pause);
    try {
      conn_ = open(timing_.call_limit);
      log_.info("Data Export: reconnected to RabbitMQ, " + std::to_string(pending_.size()) +
                " unconfirmed document(s) to send again");
      return;
    } catch (const AmqpError& e) {
      log_.warning("Data Export: reconnecting to RabbitMQ failed: " + std::string(e.what()));
    }
    pause = std::min(pause * 2, timing_.longest_pause);
  }
}

void DataExport::fail(const std::string& path) {
  log_.error("Export failed: " + path);
  failed_.push_back(path);
}

}  // namespace kelvarro
