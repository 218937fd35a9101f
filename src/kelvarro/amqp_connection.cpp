// The broker connection over the C client library; see amqp_connection.hpp.
#include "kelvarro/amqp_connection.hpp"

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace kelvarro {

struct AmqpConnection::State {
  amqp_connection_state_t conn = amqp_new_connection();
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

std::string bytes_text(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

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

// The library's socket for `target`, owned by `conn`: TCP, or TLS with the CA and the
// client certificate loaded and both verifications on.
amqp_socket_t* new_socket(amqp_connection_state_t conn, const AmqpTarget& target, const std::string& where) {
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
  return socket;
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
  const std::string where = target.host + ":" + std::to_string(target.port);
  if (!state_->conn) throw AmqpError("cannot create a connection to " + where);
  amqp_socket_t* socket = new_socket(state_->conn, target, where);
  timeval tv = to_timeval(limit);
  // Over TLS this is the TCP connection and the handshake, both within `tv`.
  if (int rc = amqp_socket_open_noblock(socket, target.host.c_str(), target.port, &tv); rc != AMQP_STATUS_OK) {
    if (tls_status(rc)) throw AmqpError("TLS handshake with " + where + " failed: " + amqp_error_string2(rc));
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
    amqp_table_entry_t capability{};
    capability.key = amqp_cstring_bytes("connection.blocked");
    capability.value.kind = AMQP_FIELD_KIND_BOOLEAN;
    capability.value.value.boolean = 1;
    amqp_table_entry_t property{};
    property.key = amqp_cstring_bytes("capabilities");
    property.value.kind = AMQP_FIELD_KIND_TABLE;
    property.value.value.table = amqp_table_t{.num_entries = 1, .entries = &capability};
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
  try {
    guarded("closing", std::chrono::milliseconds(1000),
            [&] { amqp_connection_close(state_->conn, AMQP_REPLY_SUCCESS); });
  } catch (...) {
  }
}

void AmqpConnection::check_rpc(const char* what) {
  amqp_rpc_reply_t r = amqp_get_rpc_reply(state_->conn);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) throw AmqpError(std::string(what) + ": " + reply_text(r));
}

void AmqpConnection::declare_queue(const std::string& name, bool durable) {
  guarded("declaring the queue", limit_, [&] {
    amqp_queue_declare(state_->conn, kChannel, amqp_cstring_bytes(name.c_str()), 0, durable ? 1 : 0, 0, 0,
                       amqp_empty_table);
    check_rpc(("declaring the queue " + name).c_str());
  });
}

void AmqpConnection::confirm_select() {
  guarded("switching on confirms", limit_, [&] {
    amqp_confirm_select(state_->conn, kChannel);
    check_rpc("switching on confirms");
  });
  next_tag_ = 1;
}

std::uint64_t AmqpConnection::publish(const std::string& routing_key, const std::string& body,
                                      const Message& message) {
  amqp_table_entry_t header{};
  header.key = amqp_cstring_bytes("filename");
  header.value.kind = AMQP_FIELD_KIND_UTF8;  // a long string
  header.value.value.bytes = amqp_bytes_t{message.filename.size(), const_cast<char*>(message.filename.data())};
  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_MESSAGE_ID_FLAG;
  props.headers.num_entries = 1;
  props.headers.entries = &header;
  // A short string on the wire: longer would not encode.
  props.message_id = amqp_bytes_t{std::min<std::size_t>(message.message_id.size(), 255),
                                  const_cast<char*>(message.message_id.data())};
  if (message.persistent) {
    props._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    props.delivery_mode = 2;
  }
  guarded("publishing", limit_, [&] {
    int rc = amqp_basic_publish(state_->conn, kChannel, amqp_empty_bytes, amqp_cstring_bytes(routing_key.c_str()), 0,
                                0, &props, amqp_bytes_t{body.size(), const_cast<char*>(body.data())});
    if (rc != AMQP_STATUS_OK) throw AmqpError(std::string("publishing: ") + amqp_error_string2(rc));
  });
  return next_tag_++;
}

std::optional<AmqpConnection::Event> AmqpConnection::wait_event(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  return guarded("waiting for confirms", limit + limit_, [&]() -> std::optional<Event> {
    for (;;) {
      timeval tv = to_timeval(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      amqp_frame_t frame;
      int rc = amqp_simple_wait_frame_noblock(state_->conn, &frame, &tv);
      if (rc == AMQP_STATUS_TIMEOUT) return std::nullopt;
      if (rc != AMQP_STATUS_OK) throw AmqpError(std::string("waiting for confirms: ") + amqp_error_string2(rc));
      if (frame.frame_type != AMQP_FRAME_METHOD) continue;
      const amqp_method_t& m = frame.payload.method;
      std::optional<Event> event;
      if (m.id == AMQP_BASIC_ACK_METHOD) {
        const auto* a = static_cast<const amqp_basic_ack_t*>(m.decoded);
        event.emplace().confirm = Confirm{a->delivery_tag, a->multiple != 0, true};
      } else if (m.id == AMQP_BASIC_NACK_METHOD) {
        const auto* n = static_cast<const amqp_basic_nack_t*>(m.decoded);
        event.emplace().confirm = Confirm{n->delivery_tag, n->multiple != 0, false};
      } else if (m.id == AMQP_CONNECTION_BLOCKED_METHOD) {
        const auto* b = static_cast<const amqp_connection_blocked_t*>(m.decoded);
        event.emplace().kind = Event::Kind::blocked;
        event->reason = b->reason.len ? bytes_text(b->reason) : "no reason given";
      } else if (m.id == AMQP_CONNECTION_UNBLOCKED_METHOD) {
        event.emplace().kind = Event::Kind::unblocked;
      } else if (m.id == AMQP_CHANNEL_CLOSE_METHOD || m.id == AMQP_CONNECTION_CLOSE_METHOD) {
        amqp_rpc_reply_t r{};
        r.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
        r.reply = m;
        throw AmqpError("waiting for confirms: " + reply_text(r));
      }
      amqp_maybe_release_buffers(state_->conn);
      if (event) return event;
    }
  });
}

std::string AmqpConnection::describe() const {
  return "channel " + std::to_string(kChannel) + " of " + (target_.tls ? "amqps://" : "") + target_.user + "@" + target_.host + ":" +
         std::to_string(target_.port) + ", virtual host " + target_.vhost;
}

}  // namespace kelvarro
