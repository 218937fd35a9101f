// The export of poll documents to a queue on an AMQP broker. The connection is opened
// at start-up (`start_dx`, the constructor); the export thread hands it every document
// of the run's export queue in queue order (`publish`), and the run ends with `finish`.
//
// Nothing is lost silently: the channel is in confirm mode and a document counts as
// exported only once the broker confirmed it. When the connection is lost, the export
// reconnects with a growing pause (1, 2, 4 ... up to 30 s) and sends every unconfirmed
// document again, in order; so a document may arrive twice when its confirm was lost
// with the connection. Documents that are still unconfirmed when the reconnections give
// up (after `dx_retry_limit` seconds without success) or when the run ends are logged
// with their paths and returned by `finish`, to be counted as failed.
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
  // stops the start-up: StartupError naming the broker and the reason.
  DataExport(const ExportSettings& settings, Logger& log, ExportTiming timing = {});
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
  struct Pending {
    std::uint64_t tag = 0;
    bool sent = false;
    std::pair<std::string, std::string> item;
  };
  std::unique_ptr<AmqpConnection> open(std::chrono::milliseconds limit);
  // Sends what is unsent and takes in the confirms that came; waits for confirms while
  // more than the window is outstanding, or until none is when `all`. A lost
  // connection is reconnected on the way; once that is given up, every pending
  // document fails.
  void pump(bool all);
  void take(const AmqpConnection::Confirm& confirm);
  void lost(const std::string& why);
  void reconnect();
  void fail(const std::string& path);

  ExportSettings settings_;
  AmqpTarget target_;
  Logger& log_;
  ExportTiming timing_;
  std::chrono::seconds retry_limit_;
  std::unique_ptr<AmqpConnection> conn_;
  std::deque<Pending> pending_;  // in the order of the export queue
  bool given_up_ = false;
  std::size_t exported_ = 0;
  std::vector<std::string> failed_;
};

}  // namespace kelvarro
