// One connection to an AMQP 0-9-1 broker with one channel on it, over the C client
// library. It owns the library's connection state and closes it when dropped. The one
// channel serves a publisher with confirms and a work-queue consumer at once: what the
// broker sends (confirms, deliveries, blocked and unblocked) comes out of one
// wait_event, in the order it arrived, so one loop handles all of it.
//
// No call waits without a bound: connecting has its own time limit, and every later
// call (login, channel and queue set-up, a publish, waiting for confirms) runs under a
// watchdog that shuts the socket down once the call's limit has passed, so a broker
// that stops answering, or stops reading, ends the call with an AmqpError.
//
// The client tells the broker at login that it understands connection.blocked: a
// broker short of memory or disk then says so when it stops reading our messages, and
// says again when it resumes, instead of leaving us to guess from silence. It also says
// it understands consumer cancel notifications: a broker that deletes a consumed queue
// then tells the consumer, and the wait ends with an AmqpError instead of going silent.
// Once the broker has closed the channel or the connection, every later call fails at
// once with the broker's reason.
//
// With TLS options in the target, the connection runs over the client library's TLS
// socket: the broker's certificate must chain to the given CA and name the host as
// the target gives it; neither check can be switched off. A host name must be among
// the certificate's DNS names; an IPv4 or IPv6 address among its IP addresses (a DNS
// entry that spells the address does not count). The connect time limit bounds the
// TCP connection and the TLS handshake together.
// Threading: one thread at a time uses a connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelvarro/amqp_arguments.hpp"

struct amqp_method_t_;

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
  std::string ca_file{};
  std::string cert_file{};
  std::string key_file{};
};

struct AmqpTarget {
  std::string host;
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost = "/";
  std::optional<AmqpTls> tls{};  // plain TCP when absent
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
  struct QueueOptions {
    bool durable = false;
    bool exclusive = false;    // this connection's alone, deleted when it closes
    bool auto_delete = false;  // deleted once its last consumer is gone
    // e.g. x-queue-type=quorum, x-delivery-limit, x-dead-letter-exchange,
    // x-dead-letter-routing-key, x-expires (ms)
    AmqpArguments arguments{};
  };
  // The same with every option; a queue that exists with other options or arguments
  // is an error (the broker closes the channel).
  // Returns how many consumers the queue has.
  std::uint32_t declare_queue(const std::string& name, const QueueOptions& options);
  // Declares an exchange of `type` ("direct", "topic", ...), neither auto-deleted nor
  // internal, without arguments.
  void declare_exchange(const std::string& name, const std::string& type, bool durable);
  // Binds with `arguments` (a headers exchange matches on them: x-match and the headers).
  void bind_queue(const std::string& queue, const std::string& exchange, const std::string& routing_key,
                  const AmqpArguments& arguments = {});
  // At most `prefetch_count` unacknowledged deliveries per consumer on the channel (0:
  // no limit). Per consumer, as quorum queues need.
  void qos(std::uint16_t prefetch_count);
  // Starts a consumer on `queue` with manual acknowledgement; returns the broker's
  // consumer tag. Its deliveries come out of wait_event.
  std::string consume(const std::string& queue);
  // Settles one delivery of this channel. The broker answers none of them; a tag it
  // does not know closes the channel, which the next call reports.
  void ack(std::uint64_t delivery_tag);
  void nack(std::uint64_t delivery_tag, bool requeue);
  void reject(std::uint64_t delivery_tag, bool requeue);

  // Puts the channel in confirm mode: the broker acknowledges every message it took.
  void confirm_select();
  // What a message carries besides its body. Each property is sent only when set
  // (non-empty), the headers table only when it has entries.
  struct Message {
    AmqpHeaders headers{};       // long strings, in this order
    std::string message_id{};    // at most 255 bytes: longer is cut to that
    std::string correlation_id{};  // these three are short strings: longer is an error
    std::string reply_to{};
    std::string content_type{};
    std::string expiration{};  // milliseconds, in decimal: the broker drops it after
    bool persistent = false;  // delivery mode 2, so a durable queue keeps it on disk
  };
  // Publishes `body` through `exchange` ("" for the default one) with `routing_key`,
  // neither mandatory nor immediate, with the properties of `message`. Returns the
  // message's delivery tag in confirm mode (1, 2, ...).
  std::uint64_t publish(const std::string& exchange, const std::string& routing_key, const std::string& body,
                        const Message& message);
  // The same through the default exchange, straight to the queue `routing_key`.
  std::uint64_t publish(const std::string& routing_key, const std::string& body, const Message& message) {
    return publish("", routing_key, body, message);
  }

  // A broker's answer on confirmed messages: every tag up to `tag` when `multiple`,
  // else `tag` alone; `ack` false when the broker could not take them.
  struct Confirm {
    std::uint64_t tag = 0;
    bool multiple = false;
    bool ack = true;
  };
  // A message handed to one of this channel's consumers, body whole.
  struct Delivery {
    std::string consumer_tag;
    std::uint64_t delivery_tag = 0;  // for ack, nack and reject
    bool redelivered = false;        // handed out before and not acknowledged
    std::string exchange;
    std::string routing_key;
    std::string body;
    std::string message_id;  // "" when the message has none, as the others
    std::string correlation_id;
    std::string reply_to;
    std::string content_type;
    bool persistent = false;
    AmqpHeaders headers;  // the long-string headers, in order; others are passed over
    // x-delivery-count: how often a quorum queue handed the message out and got it
    // back; absent on the first delivery.
    std::optional<std::int64_t> delivery_count;
  };
  // What the broker told us: a confirm, that it stopped (blocked) or resumed
  // (unblocked) reading what this connection publishes, or a delivery.
  struct Event {
    enum class Kind { confirm, blocked, unblocked, delivery } kind = Kind::confirm;
    Confirm confirm;     // for a confirm
    std::string reason;  // for blocked, as the broker gives it ("low on memory")
    Delivery delivery;   // for a delivery
  };
  // Waits up to `limit` for the next event; nothing when none came in time. A
  // delivery that has begun is read whole, each of its frames within the call limit.
  // The broker cancelling a consumer (its queue deleted) or closing the channel or
  // the connection is an AmqpError.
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
  // Throws AmqpError naming `what` unless the last synchronous call succeeded.
  void check_rpc(const char* what);
  // Fails at once once the broker has closed the channel or the connection.
  void check_open(const char* what) const;
  // Answers the broker's channel.close or connection.close, remembers it for
  // check_open and returns its text.
  std::string closed_by_broker(const amqp_method_t_& method);
  // The event a method frame of the broker makes, reading the content that follows a
  // delivery; nothing for methods that concern no caller.
  std::optional<Event> event_of(const amqp_method_t_& method);
  void read_content(Delivery& delivery);
  // Sends a method that the broker does not answer (ack, nack, reject).
  template <typename Send>
  void send_async(const char* what, Send send);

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
  // Broker methods on channel 0 that arrived between the frames of a delivery, for
  // the next waits.
  std::deque<Event> held_;
  std::string closed_;  // why the broker closed the channel or connection; "" while open
  bool connection_closed_ = false;
};

}  // namespace kelvarro
