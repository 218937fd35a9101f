// The export of poll documents to a queue on an AMQP broker. The connection is opened
// at start-up (`start_dx`, the constructor); the export thread hands it every document
// of the run's export queue in queue order (`publish`), and the run ends with `finish`.
//
// Nothing is lost silently: the channel is in confirm mode and a document counts as
// exported only once the broker confirmed it. When the connection is lost, the export
// reconnects with a growing pause (1, 2, 4 ... up to 30 s) and sends every unconfirmed
// document again, in order; so a document may arrive twice when its confirm was lost
// with the connection. Every message carries a message id made of the run's time and
// the document's path, the same on every send, so a consumer can drop repeats.
//
// A broker short of memory or disk blocks the connection: the export then sends
// nothing more and waits for the broker to unblock it, without reconnecting (a new
// connection would be blocked as well, and the documents sent on the old one may
// still go through).
//
// `dx_retry_limit` bounds how long any document may wait for its confirm, counted from
// when the export took it: reconnecting, a blocked connection and a silent broker all
// count. The bound is never shorter than the call limit, the time any one answer of
// the broker is given. Once the oldest unconfirmed document has waited that long, the
// export gives up: it, every other unconfirmed document and every later one are
// logged with their paths and returned by `finish`, to be counted as failed.
// Threading: built on the main thread; `publish` belongs to the export thread alone,
// and `finish` to the main thread once that thread has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvarro/amqp_connection.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

struct ExportTiming {
  // Start-up as a whole, and each later broker call.
  std::chrono::milliseconds call_limit{10'000};
  std::chrono::milliseconds first_pause{1'000};
  std::chrono::milliseconds longest_pause{30'000};
  // Documents sent and not yet confirmed before the export waits for confirms.
  std::size_t window = 1000;
};

class DataExport {
 public:
  // Logs "Enabling Data Export to RabbitMQ server: <host>", connects, declares the
  // queue and switches on confirms, then logs that the channel is ready. Any failure
  // stops the start-up: StartupError naming the broker and the reason. `run_time`
  // (the run's time stamp) begins every message id.
  DataExport(const ExportSettings& settings, const std::string& run_time, Logger& log, ExportTiming timing = {});
  ~DataExport();
  DataExport(const DataExport&) = delete;
  DataExport& operator=(const DataExport&) = delete;

  // Sends one document (its path and text) after those handed over before it.
  void publish(std::pair<std::string, std::string> item);
  // Waits for the confirms still outstanding (reconnecting as during the run); returns
  // the paths of the documents never confirmed, each of which has been logged.
  std::vector<std::string> finish();

  std::size_t exported() const { return exported_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::uint64_t tag = 0;
    bool sent = false;
    Clock::time_point taken;  // when the export took it: its wait for a confirm begins
    std::string message_id;
    std::pair<std::string, std::string> item;
  };
  std::unique_ptr<AmqpConnection> open(std::chrono::milliseconds limit);
  // Sends what is unsent (unless the broker blocked the connection) and takes in what
  // the broker said meanwhile; waits while more than the window is outstanding, or
  // until nothing is when `all`. A lost connection is reconnected on the way. Once
  // the oldest pending document has waited `dx_retry_limit`, every pending document
  // fails.
  void pump(bool all);
  void handle(const AmqpConnection::Event& event);
  void take(const AmqpConnection::Confirm& confirm);
  void lost(const std::string& why);
  // Reconnects, pausing between attempts; gives up at `deadline`.
  void reconnect(Clock::time_point deadline);
  void give_up(const std::string& why);
  void fail(const std::string& path);

  ExportSettings settings_;
  AmqpTarget target_;
  Logger& log_;
  ExportTiming timing_;
  std::string run_time_;
  std::chrono::milliseconds retry_limit_;  // dx_retry_limit, at least the call limit
  std::unique_ptr<AmqpConnection> conn_;
  bool blocked_ = false;  // the broker stopped reading what conn_ publishes
  std::deque<Pending> pending_;  // in the order of the export queue
  bool given_up_ = false;
  std::size_t exported_ = 0;
  std::vector<std::string> failed_;
};

}  // namespace kelvarro
