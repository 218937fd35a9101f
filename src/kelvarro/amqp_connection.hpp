// One connection to an AMQP 0-9-1 broker with one channel on it, over the C client
// library. It owns the library's connection state and closes it when dropped.
//
// No call waits without a bound: connecting has its own time limit, and every later
// call (login, channel and queue set-up, a publish, waiting for confirms) runs under a
// watchdog that shuts the socket down once the call's limit has passed, so a broker
// that stops answering, or stops reading, ends the call with an AmqpError.
//
// The client tells the broker at login that it understands connection.blocked: a
// broker short of memory or disk then says so when it stops reading our messages, and
// says again when it resumes, instead of leaving us to guess from silence.
//
// With TLS options in the target, the connection runs over the client library's TLS
// socket: the broker's certificate must chain to the given CA and name the host as
// the target gives it; neither check can be switched off. The connect time limit
// bounds the TCP connection and the TLS handshake together.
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

// TLS to the broker: PEM files of the CA that must have signed the broker's
// certificate, and of a client certificate and its key (both empty when the broker is
// not to be shown one).
struct AmqpTls {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

struct AmqpTarget {
  std::string host;
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost = "/";
  std::optional<AmqpTls> tls;  // plain TCP when absent
};

class AmqpConnection {
 public:
  // Connects, logs in and opens channel 1, all within `limit`, which also bounds each
  // later call until set_call_limit changes it.
  AmqpConnection(const AmqpTarget& target, std::chrono::milliseconds limit);
  ~AmqpConnection();
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  // Declares the queue: not passive, exclusive or auto-deleted, no arguments; durable
  // (kept over a broker restart) only when asked. An existing queue of the same kind is
  // reused; one of the other kind is an error.
  void declare_queue(const std::string& name, bool durable);
  // Puts the channel in confirm mode: the broker acknowledges every message it took.
  void confirm_select();
  // What a message carries besides its body.
  struct Message {
    std::string filename;    // the long string header "filename"
    std::string message_id;  // at most 255 bytes
    bool persistent = false;  // delivery mode 2, so a durable queue keeps it on disk
  };
  // Publishes `body` through the default exchange with `routing_key`, neither
  // mandatory nor immediate, with a headers table holding one long string "filename",
  // a message id, and delivery mode 2 when persistent (no delivery mode otherwise).
  // Returns the message's delivery tag in confirm mode (1, 2, ...).
  std::uint64_t publish(const std::string& routing_key, const std::string& body, const Message& message);

  // A broker's answer on confirmed messages: every tag up to `tag` when `multiple`,
  // else `tag` alone; `ack` false when the broker could not take them.
  struct Confirm {
    std::uint64_t tag = 0;
    bool multiple = false;
    bool ack = true;
  };
  // What the broker told us: a confirm, or that it stopped (blocked) or resumed
  // (unblocked) reading what this connection publishes.
  struct Event {
    enum class Kind { confirm, blocked, unblocked } kind = Kind::confirm;
    Confirm confirm;     // for a confirm
    std::string reason;  // for blocked, as the broker gives it ("low on memory")
  };
  // Waits up to `limit` for the next event; nothing when none came in time.
  std::optional<Event> wait_event(std::chrono::milliseconds limit);

  void set_call_limit(std::chrono::milliseconds limit) { limit_ = limit; }

  // "channel 1 of <user>@<host>:<port>, virtual host <vhost>", for log lines; with
  // TLS "channel 1 of amqps://<user>@<host>:<port>, virtual host <vhost>".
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
