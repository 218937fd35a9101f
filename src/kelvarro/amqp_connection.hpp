// One connection to an AMQP 0-9-1 broker with one channel on it, over the C client
// library. It owns the library's connection state and closes it when dropped.
//
// No call waits without a bound: connecting has its own time limit, and every later
// call (login, channel and queue set-up, a publish, waiting for confirms) runs under a
// watchdog that shuts the socket down once the call's limit has passed, so a broker
// that stops answering, or stops reading, ends the call with an AmqpError.
// Threading: one thread at a time uses a connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvarro {

// A failed broker call: what was attempted and why it failed.
class AmqpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AmqpTarget {
  std::string host;
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost = "/";
};

class AmqpConnection {
 public:
  // Connects, logs in and opens channel 1, all within `limit`, which also bounds each
  // later call until set_call_limit changes it.
  AmqpConnection(const AmqpTarget& target, std::chrono::milliseconds limit);
  ~AmqpConnection();
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  // Declares the queue with the broker's defaults: not passive, durable, exclusive or
  // auto-deleted, no arguments. An existing queue of the same kind is reused.
  void declare_queue(const std::string& name);
  // Puts the channel in confirm mode: the broker acknowledges every message it took.
  void confirm_select();
  // Publishes `body` through the default exchange with `routing_key`, neither
  // mandatory nor immediate, with no property but a headers table holding one long
  // string "filename". Returns the message's delivery tag in confirm mode (1, 2, ...).
  std::uint64_t publish(const std::string& routing_key, const std::string& body, const std::string& filename);

  // A broker's answer on confirmed messages: every tag up to `tag` when `multiple`,
  // else `tag` alone; `ack` false when the broker could not take them.
  struct Confirm {
    std::uint64_t tag = 0;
    bool multiple = false;
    bool ack = true;
  };
  // Waits up to `limit` for the next confirm; nothing when none came in time.
  std::optional<Confirm> wait_confirm(std::chrono::milliseconds limit);

  void set_call_limit(std::chrono::milliseconds limit) { limit_ = limit; }

  // "channel 1 of <user>@<host>:<port>, virtual host <vhost>", for log lines.
  std::string describe() const;

 private:
  // Runs `call` with the watchdog armed for `limit`; throws AmqpError naming `what`
  // when it expired.
  template <typename Call>
  auto guarded(const char* what, std::chrono::milliseconds limit, Call call);
  void check_rpc(const char* what);

  // Shuts the socket down when an armed call outlives its deadline. Its own member, so
  // that its thread is joined also when the constructor fails half-way.
  class Watchdog {
   public:
    Watchdog();
    ~Watchdog();
    void watch_socket(int fd);
    void arm(std::chrono::milliseconds limit);
    // Disarms; true when the deadline had passed and the socket was shut down.
    bool disarm();

   private:
    void run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool expired_ = false;
    bool stopping_ = false;
    int fd_ = -1;
    std::thread thread_;
  };

  AmqpTarget target_;
  std::chrono::milliseconds limit_;
  struct State;
  std::unique_ptr<State> state_;  // the library's connection state
  Watchdog watchdog_;
  std::uint64_t next_tag_ = 1;
};

}  // namespace kelvarro
