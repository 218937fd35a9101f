// The broker connection over the C client library; see amqp_connection.hpp.
#include "kelvarro/amqp_connection.hpp"

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "kelvarro/amqp_table.hpp"

namespace kelvarro {

struct AmqpConnection::State {
  amqp_connection_state_t conn = amqp_new_connection();
  // The first reason OpenSSL gave for refusing the broker's certificate, for a broker
  // named by address (see new_socket); X509_V_OK otherwise.
  int verify_error = X509_V_OK;
  ~State() {
    if (conn) amqp_destroy_connection(conn);
  }
};

namespace {

constexpr amqp_channel_t kChannel = 1;

timeval to_timeval(std::chrono::milliseconds d) {
  if (d.count() < 0) d = std::chrono::milliseconds(0);
  return timeval{.tv_sec = time_t(d.count() / 1000), .tv_usec = suseconds_t(d.count() % 1000 * 1000)};
}

std::string seconds_text(std::chrono::milliseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, d.count() < 1000 ? "%.1f s" : "%.0f s", double(d.count()) / 1000);
  return text;
}

std::string bytes_text(amqp_bytes_t b) { return b.len ? std::string(static_cast<const char*>(b.bytes), b.len) : ""; }

amqp_bytes_t bytes_of(const std::string& s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

// A short-string property, set only when given. Longer than 255 bytes would not
// encode, and cutting a correlation id or reply address would send the answer astray.
void set_short(amqp_basic_properties_t& props, amqp_flags_t flag, amqp_bytes_t& field, const std::string& value,
               const char* name) {
  if (value.empty()) return;
  if (value.size() > 255)
    throw AmqpError(std::string("publishing: the ") + name + " is " + std::to_string(value.size()) +
                    " bytes, more than the 255 a message property holds");
  props._flags |= flag;
  field = bytes_of(value);
}

std::string short_text(const amqp_basic_properties_t& props, amqp_flags_t flag, amqp_bytes_t field) {
  return props._flags & flag ? bytes_text(field) : "";
}

// What a reply of the library says, in one line: the library's reason, or the
// broker's code and text when it closed the channel or the connection.
std::string reply_text(const amqp_rpc_reply_t& r) {
  switch (r.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "ok";
    case AMQP_RESPONSE_NONE:
      return "no reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(r.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_connection_close_t*>(r.reply.decoded);
        return "the broker closed the connection (" + std::to_string(m->reply_code) + " " +
               bytes_text(m->reply_text) + ")";
      }
      if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_channel_close_t*>(r.reply.decoded);
        return "the broker closed the channel (" + std::to_string(m->reply_code) + " " + bytes_text(m->reply_text) +
               ")";
      }
      char id[16];
      std::snprintf(id, sizeof id, "%08x", unsigned(r.reply.id));
      return std::string("unexpected answer from the broker (method ") + id + ")";
  }
  return "unknown reply";
}

// Whether a status of the library is one of its TLS failures (certificate chain, host
// name, handshake), as opposed to the TCP connection's.
bool tls_status(int status) {
  return status == AMQP_STATUS_SSL_ERROR || status == AMQP_STATUS_SSL_HOSTNAME_VERIFY_FAILED ||
         status == AMQP_STATUS_SSL_PEER_VERIFY_FAILED || status == AMQP_STATUS_SSL_CONNECTION_FAILED;
}

// Whether `host` is an IPv4 or IPv6 address rather than a name.
bool ip_literal(const std::string& host) {
  in6_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// host:port, with an IPv6 address in brackets so that its port stands apart.
std::string endpoint(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// OpenSSL's verify callback: keeps the first failure in the int that the context's
// app data points to and lets OpenSSL refuse the certificate as it would anyway. The
// library frees its SSL object when the handshake fails, so this is the only place the
// reason can be read.
int note_verify_error(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* first = ssl ? static_cast<int*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
  if (first && *first == X509_V_OK) *first = X509_STORE_CTX_get_error(store);
  return ok;
}

// The library's socket for `target`, owned by `conn`: TCP, or TLS with the CA and the
// client certificate loaded and both verifications on.
//
// The library's own check of the broker's name compares it with the DNS entries of the
// certificate only (and its common name), so it refuses a broker reached by address
// whose certificate holds that address as an IP entry, and would take one that holds
// it as a DNS entry. For an address, OpenSSL checks the certificate's IP entries
// instead, in the handshake itself, which then fails on a mismatch; `verify_error`
// receives the reason. Host names stay with the library's check.
amqp_socket_t* new_socket(amqp_connection_state_t conn, const AmqpTarget& target, const std::string& where,
                          int& verify_error) {
  if (!target.tls) {
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    if (!socket) throw AmqpError("cannot create a socket for " + where);
    return socket;
  }
  const AmqpTls& tls = *target.tls;
  amqp_socket_t* socket = amqp_ssl_socket_new(conn);
  if (!socket) throw AmqpError("cannot create a TLS socket for " + where);
  if (int rc = amqp_ssl_socket_set_cacert(socket, tls.ca_file.c_str()); rc != AMQP_STATUS_OK)
    throw AmqpError("TLS to " + where + ": cannot load the CA certificate " + tls.ca_file + ": " +
                    amqp_error_string2(rc));
  if (!tls.cert_file.empty() || !tls.key_file.empty()) {
    if (int rc = amqp_ssl_socket_set_key(socket, tls.cert_file.c_str(), tls.key_file.c_str()); rc != AMQP_STATUS_OK)
      throw AmqpError("TLS to " + where + ": cannot load the client certificate " + tls.cert_file + " with its key " +
                      tls.key_file + ": " + amqp_error_string2(rc));
  }
  // Both are the library's defaults today; set here so that no default of a later
  // version can weaken them.
  amqp_ssl_socket_set_verify_peer(socket, 1);
  amqp_ssl_socket_set_verify_hostname(socket, 1);
  if (ip_literal(target.host)) {
    auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    if (!ctx || X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx), target.host.c_str()) != 1)
      throw AmqpError("TLS to " + where + ": cannot set up the check of the address " + target.host +
                      " in the broker's certificate");
    SSL_CTX_set_app_data(ctx, &verify_error);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, note_verify_error);
    amqp_ssl_socket_set_verify_hostname(socket, 0);
  }
  return socket;
}

// Why the handshake with a broker named by address failed, when OpenSSL refused its
// certificate: in the library's words for a refused certificate, with OpenSSL's reason.
std::string refused_certificate(const std::string& host, int verify_error) {
  if (verify_error == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return "the broker's certificate does not name the address " + host +
           " (no IP entry for it among its subject alternative names)";
  return std::string("SSL peer cert verification failed (") + X509_verify_cert_error_string(verify_error) + ")";
}

}  // namespace

AmqpConnection::Watchdog::Watchdog() : thread_([this] { run(); }) {}

AmqpConnection::Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void AmqpConnection::Watchdog::watch_socket(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
}

void AmqpConnection::Watchdog::arm(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit;
    expired_ = false;
  }
  changed_.notify_all();
}

bool AmqpConnection::Watchdog::disarm() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
  return expired_;
}

void AmqpConnection::Watchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    const auto at = *deadline_;
    if (changed_.wait_until(lock, at) == std::cv_status::timeout && deadline_ == at && !expired_) {
      expired_ = true;
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // the blocked call returns with a socket error
    }
  }
}

template <typename Call>
auto AmqpConnection::guarded(const char* what, std::chrono::milliseconds limit, Call call) {
  auto timed_out = [&] {
    return AmqpError(std::string(what) + ": no answer from the broker within " + seconds_text(limit));
  };
  watchdog_.arm(limit);
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      if (watchdog_.disarm()) throw timed_out();
    } else {
      auto result = call();
      if (watchdog_.disarm()) throw timed_out();
      return result;
    }
  } catch (const AmqpError&) {
    // A failure caused by the watchdog is reported as the time-out it was.
    if (watchdog_.disarm()) throw timed_out();
    throw;
  }
}

AmqpConnection::AmqpConnection(const AmqpTarget& target, std::chrono::milliseconds limit)
    : target_(target), limit_(limit), state_(std::make_unique<State>()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  const std::string where = endpoint(target.host, target.port);
  if (!state_->conn) throw AmqpError("cannot create a connection to " + where);
  amqp_socket_t* socket = new_socket(state_->conn, target, where, state_->verify_error);
  timeval tv = to_timeval(limit);
  // Over TLS this is the TCP connection and the handshake, both within `tv`.
  if (int rc = amqp_socket_open_noblock(socket, target.host.c_str(), target.port, &tv); rc != AMQP_STATUS_OK) {
    if (tls_status(rc))
      throw AmqpError("TLS handshake with " + where + " failed: " +
                      (state_->verify_error != X509_V_OK ? refused_certificate(target.host, state_->verify_error)
                                                         : amqp_error_string2(rc)));
    // The library does not say which of the two steps the time ran out in.
    if (target.tls && rc == AMQP_STATUS_TIMEOUT)
      throw AmqpError("cannot connect to " + where + " (TCP connection and TLS handshake): no answer within " +
                      seconds_text(limit));
    throw AmqpError("cannot connect to " + where + ": " + amqp_error_string2(rc));
  }
  watchdog_.watch_socket(amqp_socket_get_sockfd(socket));
  amqp_set_rpc_timeout(state_->conn, &tv);
  amqp_set_handshake_timeout(state_->conn, &tv);

  guarded("login", left(), [&] {
    // Heartbeats off: a dead broker shows at the next publish or confirm wait, which
    // are bounded anyway.
    // The library adds its own properties and capabilities to these.
    amqp_table_entry_t capabilities[2]{};
    capabilities[0].key = amqp_cstring_bytes("connection.blocked");
    capabilities[1].key = amqp_cstring_bytes("consumer_cancel_notify");
    for (amqp_table_entry_t& capability : capabilities) {
      capability.value.kind = AMQP_FIELD_KIND_BOOLEAN;
      capability.value.value.boolean = 1;
    }
    amqp_table_entry_t property{};
    property.key = amqp_cstring_bytes("capabilities");
    property.value.kind = AMQP_FIELD_KIND_TABLE;
    property.value.value.table = amqp_table_t{.num_entries = 2, .entries = capabilities};
    const amqp_table_t properties{.num_entries = 1, .entries = &property};
    amqp_rpc_reply_t r =
        amqp_login_with_properties(state_->conn, target.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, 0, &properties,
                                   AMQP_SASL_METHOD_PLAIN, target.user.c_str(), target.password.c_str());
    // Over TLS 1.3 the broker judges the client's certificate after the client has
    // finished its part of the handshake, so a refusal arrives with the first read.
    if (target.tls && r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && tls_status(r.library_error))
      throw AmqpError("TLS handshake with " + where + " failed: the broker ended it at the login: " + reply_text(r));
    if (r.reply_type != AMQP_RESPONSE_NORMAL)
      throw AmqpError("login as " + target.user + " at " + where + " refused: " + reply_text(r));
  });
  guarded("opening a channel", left(), [&] {
    amqp_channel_open(state_->conn, kChannel);
    check_rpc("opening a channel");
  });
}

AmqpConnection::~AmqpConnection() {
  // A polite close when the broker still answers; a dead one is not waited for.
  if (connection_closed_) return;
  try {
    guarded("closing", std::chrono::milliseconds(1000),
            [&] { amqp_connection_close(state_->conn, AMQP_REPLY_SUCCESS); });
  } catch (...) {
  }
}

void AmqpConnection::check_rpc(const char* what) {
  amqp_rpc_reply_t r = amqp_get_rpc_reply(state_->conn);
  if (r.reply_type == AMQP_RESPONSE_NORMAL) return;
  if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION &&
      (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD || r.reply.id == AMQP_CONNECTION_CLOSE_METHOD))
    throw AmqpError(std::string(what) + ": " + closed_by_broker(r.reply));
  throw AmqpError(std::string(what) + ": " + reply_text(r));
}

void AmqpConnection::check_open(const char* what) const {
  if (!closed_.empty()) throw AmqpError(std::string(what) + ": " + closed_);
}

std::string AmqpConnection::closed_by_broker(const amqp_method_t& method) {
  amqp_rpc_reply_t r{};
  r.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
  r.reply = method;
  closed_ = reply_text(r);
  // The broker waits for the answer before it lets go of the channel or connection.
  if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
    connection_closed_ = true;
    amqp_connection_close_ok_t ok{};
    amqp_send_method(state_->conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
  } else {
    amqp_channel_close_ok_t ok{};
    amqp_send_method(state_->conn, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
  }
  return closed_;
}

void AmqpConnection::declare_queue(const std::string& name, bool durable) {
  declare_queue(name, QueueOptions{.durable = durable});
}

std::uint32_t AmqpConnection::declare_queue(const std::string& name, const QueueOptions& options) {
  const std::string what = "declaring the queue " + name;
  check_open(what.c_str());
  const AmqpTableView arguments(options.arguments);
  std::uint32_t consumers = 0;
  guarded("declaring the queue", limit_, [&] {
    const amqp_queue_declare_ok_t* ok = amqp_queue_declare(state_->conn, kChannel, bytes_of(name), 0, options.durable,
                                                           options.exclusive, options.auto_delete, arguments.table());
    check_rpc(what.c_str());
    if (ok) consumers = ok->consumer_count;
  });
  return consumers;
}

void AmqpConnection::declare_exchange(const std::string& name, const std::string& type, bool durable) {
  const std::string what = "declaring the exchange " + name;
  check_open(what.c_str());
  guarded("declaring the exchange", limit_, [&] {
    amqp_exchange_declare(state_->conn, kChannel, bytes_of(name), bytes_of(type), 0, durable, 0, 0,
                          amqp_empty_table);
    check_rpc(what.c_str());
  });
}

void AmqpConnection::bind_queue(const std::string& queue, const std::string& exchange,
                                const std::string& routing_key, const AmqpArguments& arguments) {
  const std::string what = "binding the queue " + queue + " to the exchange " + exchange;
  check_open(what.c_str());
  const AmqpTableView table(arguments);
  guarded("binding a queue", limit_, [&] {
    amqp_queue_bind(state_->conn, kChannel, bytes_of(queue), bytes_of(exchange), bytes_of(routing_key),
                    table.table());
    check_rpc(what.c_str());
  });
}

void AmqpConnection::qos(std::uint16_t prefetch_count) {
  check_open("setting the prefetch count");
  guarded("setting the prefetch count", limit_, [&] {
    amqp_basic_qos(state_->conn, kChannel, 0, prefetch_count, /*global=*/0);
    check_rpc("setting the prefetch count");
  });
}

std::string AmqpConnection::consume(const std::string& queue) {
  const std::string what = "consuming from the queue " + queue;
  check_open(what.c_str());
  return guarded("starting a consumer", limit_, [&] {
    const auto* ok = amqp_basic_consume(state_->conn, kChannel, bytes_of(queue), amqp_empty_bytes, /*no_local=*/0,
                                        /*no_ack=*/0, /*exclusive=*/0, amqp_empty_table);
    check_rpc(what.c_str());
    return bytes_text(ok->consumer_tag);
  });
}

template <typename Send>
void AmqpConnection::send_async(const char* what, Send send) {
  check_open(what);
  guarded(what, limit_, [&] {
    if (int rc = send(); rc != AMQP_STATUS_OK) throw AmqpError(std::string(what) + ": " + amqp_error_string2(rc));
  });
}

void AmqpConnection::ack(std::uint64_t delivery_tag) {
  send_async("acknowledging a delivery", [&] { return amqp_basic_ack(state_->conn, kChannel, delivery_tag, 0); });
}

void AmqpConnection::nack(std::uint64_t delivery_tag, bool requeue) {
  send_async("refusing a delivery",
             [&] { return amqp_basic_nack(state_->conn, kChannel, delivery_tag, 0, requeue); });
}

void AmqpConnection::reject(std::uint64_t delivery_tag, bool requeue) {
  send_async("rejecting a delivery",
             [&] { return amqp_basic_reject(state_->conn, kChannel, delivery_tag, requeue); });
}

void AmqpConnection::confirm_select() {
  check_open("switching on confirms");
  guarded("switching on confirms", limit_, [&] {
    amqp_confirm_select(state_->conn, kChannel);
    check_rpc("switching on confirms");
  });
  next_tag_ = 1;
}

std::uint64_t AmqpConnection::publish(const std::string& exchange, const std::string& routing_key,
                                      const std::string& body, const Message& message) {
  check_open("publishing");
  const AmqpTableView headers(message.headers);
  amqp_basic_properties_t props{};
  if (!headers.empty()) {
    props._flags |= AMQP_BASIC_HEADERS_FLAG;
    props.headers = headers.table();
  }
  if (!message.message_id.empty()) {
    props._flags |= AMQP_BASIC_MESSAGE_ID_FLAG;
    // A short string on the wire: longer would not encode.
    props.message_id = amqp_bytes_t{std::min<std::size_t>(message.message_id.size(), 255),
                                    const_cast<char*>(message.message_id.data())};
  }
  set_short(props, AMQP_BASIC_CORRELATION_ID_FLAG, props.correlation_id, message.correlation_id, "correlation id");
  set_short(props, AMQP_BASIC_REPLY_TO_FLAG, props.reply_to, message.reply_to, "reply-to address");
  set_short(props, AMQP_BASIC_CONTENT_TYPE_FLAG, props.content_type, message.content_type, "content type");
  set_short(props, AMQP_BASIC_EXPIRATION_FLAG, props.expiration, message.expiration, "expiration");
  if (message.persistent) {
    props._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    props.delivery_mode = 2;
  }
  guarded("publishing", limit_, [&] {
    int rc = amqp_basic_publish(state_->conn, kChannel, bytes_of(exchange), bytes_of(routing_key), 0, 0, &props,
                                bytes_of(body));
    if (rc != AMQP_STATUS_OK) throw AmqpError(std::string("publishing: ") + amqp_error_string2(rc));
  });
  return next_tag_++;
}

std::optional<AmqpConnection::Event> AmqpConnection::event_of(const amqp_method_t& m) {
  Event event;
  switch (m.id) {
    case AMQP_BASIC_ACK_METHOD: {
      const auto* a = static_cast<const amqp_basic_ack_t*>(m.decoded);
      event.confirm = Confirm{a->delivery_tag, a->multiple != 0, true};
      return event;
    }
    case AMQP_BASIC_NACK_METHOD: {
      const auto* n = static_cast<const amqp_basic_nack_t*>(m.decoded);
      event.confirm = Confirm{n->delivery_tag, n->multiple != 0, false};
      return event;
    }
    case AMQP_CONNECTION_BLOCKED_METHOD: {
      const auto* b = static_cast<const amqp_connection_blocked_t*>(m.decoded);
      event.kind = Event::Kind::blocked;
      event.reason = b->reason.len ? bytes_text(b->reason) : "no reason given";
      return event;
    }
    case AMQP_CONNECTION_UNBLOCKED_METHOD:
      event.kind = Event::Kind::unblocked;
      return event;
    case AMQP_BASIC_DELIVER_METHOD: {
      const auto* d = static_cast<const amqp_basic_deliver_t*>(m.decoded);
      event.kind = Event::Kind::delivery;
      Delivery& delivery = event.delivery;
      delivery.consumer_tag = bytes_text(d->consumer_tag);
      delivery.delivery_tag = d->delivery_tag;
      delivery.redelivered = d->redelivered != 0;
      delivery.exchange = bytes_text(d->exchange);
      delivery.routing_key = bytes_text(d->routing_key);
      read_content(delivery);
      return event;
    }
    case AMQP_BASIC_CANCEL_METHOD: {
      const auto* c = static_cast<const amqp_basic_cancel_t*>(m.decoded);
      const std::string tag = bytes_text(c->consumer_tag);
      if (!c->nowait) {
        amqp_basic_cancel_ok_t ok{.consumer_tag = c->consumer_tag};
        amqp_send_method(state_->conn, kChannel, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
      }
      throw AmqpError("waiting for the broker: the broker cancelled the consumer " + tag +
                      " (its queue was deleted or is no longer available)");
    }
    case AMQP_CHANNEL_CLOSE_METHOD:
    case AMQP_CONNECTION_CLOSE_METHOD:
      throw AmqpError("waiting for the broker: " + closed_by_broker(m));
    default:
      return std::nullopt;
  }
}

void AmqpConnection::read_content(Delivery& delivery) {
  amqp_frame_t frame;
  // The next frame of this channel: once a delivery has begun, the rest of it is due
  // within the call limit. The broker sends a message's frames on its channel without
  // a break, but connection-level methods (blocked, unblocked) may come between them;
  // they are kept for the following waits.
  auto next = [&](const char* wanted) {
    for (;;) {
      timeval tv = to_timeval(limit_);
      int rc = amqp_simple_wait_frame_noblock(state_->conn, &frame, &tv);
      if (rc == AMQP_STATUS_TIMEOUT)
        throw AmqpError(std::string("reading a delivery: no ") + wanted + " within " + seconds_text(limit_));
      if (rc != AMQP_STATUS_OK) throw AmqpError(std::string("reading a delivery: ") + amqp_error_string2(rc));
      if (frame.channel == kChannel) break;
      if (frame.frame_type == AMQP_FRAME_METHOD)
        if (auto event = event_of(frame.payload.method)) held_.push_back(std::move(*event));
    }
    if (frame.frame_type == AMQP_FRAME_METHOD &&
        (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD || frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD))
      throw AmqpError("reading a delivery: " + closed_by_broker(frame.payload.method));
  };
  next("content header");
  if (frame.frame_type != AMQP_FRAME_HEADER)
    throw AmqpError("reading a delivery: frame type " + std::to_string(frame.frame_type) +
                    " where the content header belongs");
  const auto& props = *static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded);
  const std::uint64_t size = frame.payload.properties.body_size;
  delivery.message_id = short_text(props, AMQP_BASIC_MESSAGE_ID_FLAG, props.message_id);
  delivery.correlation_id = short_text(props, AMQP_BASIC_CORRELATION_ID_FLAG, props.correlation_id);
  delivery.reply_to = short_text(props, AMQP_BASIC_REPLY_TO_FLAG, props.reply_to);
  delivery.content_type = short_text(props, AMQP_BASIC_CONTENT_TYPE_FLAG, props.content_type);
  delivery.persistent = (props._flags & AMQP_BASIC_DELIVERY_MODE_FLAG) && props.delivery_mode == 2;
  if (props._flags & AMQP_BASIC_HEADERS_FLAG) {
    delivery.headers = string_entries(props.headers);
    delivery.delivery_count = integer_entry(props.headers, "x-delivery-count");
  }
  // A body larger than the frame size comes in several frames; each is copied before
  // the next is read, which may reuse the library's buffers.
  delivery.body.reserve(size);
  while (delivery.body.size() < size) {
    next("body frame");
    if (frame.frame_type != AMQP_FRAME_BODY)
      throw AmqpError("reading a delivery: frame type " + std::to_string(frame.frame_type) + " after " +
                      std::to_string(delivery.body.size()) + " of " + std::to_string(size) + " body bytes");
    delivery.body.append(bytes_text(frame.payload.body_fragment));
  }
  if (delivery.body.size() != size)
    throw AmqpError("reading a delivery: " + std::to_string(delivery.body.size()) + " body bytes, " +
                    std::to_string(size) + " announced");
}

std::optional<AmqpConnection::Event> AmqpConnection::wait_event(std::chrono::milliseconds limit) {
  if (!held_.empty()) {
    Event event = std::move(held_.front());
    held_.pop_front();
    return event;
  }
  check_open("waiting for the broker");
  const auto until = std::chrono::steady_clock::now() + limit;
  return guarded("waiting for the broker", limit + limit_, [&]() -> std::optional<Event> {
    for (;;) {
      timeval tv = to_timeval(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      amqp_frame_t frame;
      // Frames that arrived during a synchronous call (a declaration, qos, consume)
      // were queued by the library and come first, in order.
      int rc = amqp_simple_wait_frame_noblock(state_->conn, &frame, &tv);
      if (rc == AMQP_STATUS_TIMEOUT) return std::nullopt;
      if (rc != AMQP_STATUS_OK) throw AmqpError(std::string("waiting for the broker: ") + amqp_error_string2(rc));
      std::optional<Event> event;
      if (frame.frame_type == AMQP_FRAME_METHOD) event = event_of(frame.payload.method);
      // Everything of the frame is copied into the event; the library keeps the
      // buffers of a channel that still has queued frames.
      amqp_maybe_release_buffers(state_->conn);
      if (event) return event;
    }
  });
}

std::string AmqpConnection::describe() const {
  return "channel " + std::to_string(kChannel) + " of " + (target_.tls ? "amqps://" : "") + target_.user + "@" +
         endpoint(target_.host, target_.port) + ", virtual host " + target_.vhost;
}

}  // namespace kelvarro
