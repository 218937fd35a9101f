// The tests' own AMQP client; see amqp_consumer.hpp.
#include "support/amqp_consumer.hpp"

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <stdexcept>

namespace testsupport {
namespace {

// The constructor uses this as the limit for connecting, logging in and waiting on RPC replies,
// and next_frame for each single wait, so a call made of several steps can take longer in total.
constexpr int call_seconds = 10;
// Channel 0 is reserved by AMQP for the connection itself, so 1 is the lowest number usable for
// work.
constexpr amqp_channel_t channel = 1;
// Bounds on the loops over the broker's answers, far above what a test produces.
constexpr int max_messages = 100000;
// Read only between messages in take_messages, so a message already being fetched is finished
// before the limit takes effect.
constexpr auto take_limit = std::chrono::seconds(120);
constexpr int max_frames_per_confirm = 16;

// Borrows the string's memory without copying: `s` must stay alive and unchanged until the library
// call using the result has returned. The const_cast is there because amqp_bytes_t holds a plain
// void pointer.
amqp_bytes_t bytes_of(const std::string& s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

// Makes an owned copy, so the text survives the release of the library's buffers. Zero length is
// handled apart because the pointer may then be null.
std::string text_of(amqp_bytes_t b) { return b.len ? std::string(static_cast<const char*>(b.bytes), b.len) : ""; }

// The one place a reply becomes text: a library error, or the code and text with which
// the broker closed the channel or the whole connection.
std::string describe(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "ok";
    case AMQP_RESPONSE_NONE:
      return "no reply from the broker";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      // The decoded struct may be cast only after its method id has been compared, since `decoded`
      // is an untyped pointer whose real type depends on that id.
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
        return "the server closed the connection: " + std::to_string(m->reply_code) + " " + text_of(m->reply_text);
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
        return "the server closed the channel: " + std::to_string(m->reply_code) + " " + text_of(m->reply_text);
      }
      {
        // A method id holds the class in its upper 16 bits and the method in its lower 16:
        // basic.get-empty (class 60, method 72) prints as 0x003c0048. That takes 10 characters and
        // the terminator, so 16 bytes are enough.
        char id[16];
        std::snprintf(id, sizeof id, "0x%08x", reply.reply.id);
        return std::string("unexpected method ") + id + " from the server";
      }
  }
  return "unknown reply type";
}

// One connection with one channel open, closed (or at least destroyed) on every path.
class Connection {
 public:
  // If any step here throws, ~Connection does not run, since the object was never complete. The
  // member owner_ is still destroyed, and that frees the connection state.
  Connection(std::uint16_t port, const BrokerUser& user)
      : where_(" on 127.0.0.1:" + std::to_string(port)), owner_(amqp_new_connection()), state_(owner_.get()) {
    if (!state_) throw std::runtime_error("cannot create an AMQP connection" + where_);
    timeval limit{call_seconds, 0};
    amqp_set_handshake_timeout(state_, &limit);
    amqp_set_rpc_timeout(state_, &limit);
    // The socket object belongs to the connection state, so nothing here frees it separately.
    amqp_socket_t* socket = amqp_tcp_socket_new(state_);
    if (!socket) throw std::runtime_error("cannot create a TCP socket for AMQP" + where_);
    if (int rc = amqp_socket_open_noblock(socket, "127.0.0.1", port, &limit); rc != AMQP_STATUS_OK)
      throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + amqp_error_string2(rc));
    connected_ = true;
    // The arguments after the vhost are: no limit of ours on the number of channels, frames of at
    // most 131072 bytes, and heartbeat 0, which turns heartbeats off so that a quiet connection
    // needs no servicing.
    check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, user.name.c_str(), user.password.c_str()),
          "log in as " + user.name);
    // The return value is not needed: amqp_get_rpc_reply on the next line reports how this call
    // ended, and must be asked before another RPC replaces the answer.
    amqp_channel_open(state_, channel);
    check(amqp_get_rpc_reply(state_), "open a channel");
    channel_open_ = true;
  }

  ~Connection() {
    // An exception leaving a destructor during unwinding would end the program. Callers who need
    // to know that closing worked call close() themselves; this run then finds both flags cleared
    // and does nothing.
    try {
      close();
    } catch (const std::runtime_error&) {
      // Already failing or done; the socket goes with the state.
    }
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  amqp_connection_state_t get() const { return state_; }

  // Closes the channel and the connection, waiting for the broker to confirm, so that
  // what was sent before (acknowledgements) has been handled when this returns.
  void close() {
    if (channel_open_) {
      // Cleared before the call, so that if closing fails and check throws, the destructor's
      // second close() does not try the channel again. The connection's flag below follows the
      // same rule.
      channel_open_ = false;
      check(amqp_channel_close(state_, channel, AMQP_REPLY_SUCCESS), "close the channel");
    }
    if (connected_) {
      connected_ = false;
      check(amqp_connection_close(state_, AMQP_REPLY_SUCCESS), "close the connection");
    }
  }

  // Throws unless `reply` is normal. A channel or connection the broker closed is
  // acknowledged as the protocol asks, and a library error (timeout, socket) leaves
  // nothing to close.
  void check(const amqp_rpc_reply_t& reply, const std::string& doing) {
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return;
    // Must come before the throw: it clears the flags for whatever is already gone, so the
    // destructor run by unwinding does not attempt a closing handshake on it.
    note_closed(reply);
    throw std::runtime_error(doing + where_ + ": " + describe(reply));
  }

  void note_closed(const amqp_rpc_reply_t& reply) {
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t ok{};
      amqp_send_method(state_, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      // Only the channel is gone; connected_ stays true, so close() still ends the connection in
      // an orderly way.
      channel_open_ = false;
    } else if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      amqp_connection_close_ok_t ok{};
      // Sent on channel 0, because closing a connection concerns the connection as a whole. Its
      // channel goes with it, hence both flags below.
      amqp_send_method(state_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      channel_open_ = connected_ = false;
    } else if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
      channel_open_ = connected_ = false;
    }
  }

  // The next frame on our channel, waiting at most the call limit.
  amqp_frame_t next_frame(const std::string& doing) {
    // The limit applies to each wait, not to the whole call: with frames for other channels in
    // between, 16 waits of up to 10 s each are possible.
    timeval limit{call_seconds, 0};
    amqp_frame_t frame{};
    for (int skipped = 0; skipped < 16; ++skipped) {
      if (int rc = amqp_simple_wait_frame_noblock(state_, &frame, &limit); rc != AMQP_STATUS_OK) {
        // After a timeout or socket error the state of the conversation is unknown, so both flags
        // are cleared and no closing handshake is tried.
        channel_open_ = connected_ = false;
        throw std::runtime_error(doing + where_ + ": " + amqp_error_string2(rc));
      }
      if (frame.channel == channel) return frame;
    }
    throw std::runtime_error(doing + where_ + ": frames arrived for other channels only");
  }

  // Throws when `frame` is the broker closing the channel or the connection.
  void expect_not_close(const amqp_frame_t& frame, const std::string& doing) {
    if (frame.frame_type != AMQP_FRAME_METHOD) return;
    const amqp_method_number_t id = frame.payload.method.id;
    if (id == AMQP_CHANNEL_CLOSE_METHOD || id == AMQP_CONNECTION_CLOSE_METHOD) {
      // Wraps the raw frame in the form an RPC reply has, so that check handles it exactly like a
      // close received in answer to a call: acknowledge, clear the flags, throw with the broker's
      // code and text.
      amqp_rpc_reply_t reply{};
      reply.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
      reply.reply = frame.payload.method;
      check(reply, doing);
    }
  }

  const std::string& where() const { return where_; }

 private:
  // amqp_connection_state_t is itself a pointer type, so owner_ is declared on the type it points
  // to and frees it through this deleter.
  struct Destroy {
    void operator()(amqp_connection_state_t s) const { amqp_destroy_connection(s); }
  };

  std::string where_;
  // Destroyed last, also when the constructor throws; closes the socket with it.
  std::unique_ptr<std::remove_pointer_t<amqp_connection_state_t>, Destroy> owner_;
  // The same pointer as owner_, without ownership. It is initialised from owner_, so it has to be
  // declared after it.
  amqp_connection_state_t state_;
  bool connected_ = false;
  bool channel_open_ = false;
};

// Turns a header value into text for comparison in tests: an integer 5 of any width gives "5",
// true gives "1", and a kind not listed, such as a nested table, gives "". The kind must be tested
// first, since `value` is a union.
std::string field_text(const amqp_field_value_t& v) {
  switch (v.kind) {
    case AMQP_FIELD_KIND_UTF8:
    case AMQP_FIELD_KIND_BYTES:
      return text_of(v.value.bytes);
    case AMQP_FIELD_KIND_BOOLEAN:
      return v.value.boolean ? "1" : "0";
    case AMQP_FIELD_KIND_I8:
      return std::to_string(v.value.i8);
    case AMQP_FIELD_KIND_U8:
      return std::to_string(v.value.u8);
    case AMQP_FIELD_KIND_I16:
      return std::to_string(v.value.i16);
    case AMQP_FIELD_KIND_U16:
      return std::to_string(v.value.u16);
    case AMQP_FIELD_KIND_I32:
      return std::to_string(v.value.i32);
    case AMQP_FIELD_KIND_U32:
      return std::to_string(v.value.u32);
    case AMQP_FIELD_KIND_I64:
      return std::to_string(v.value.i64);
    case AMQP_FIELD_KIND_U64:
    case AMQP_FIELD_KIND_TIMESTAMP:
      return std::to_string(v.value.u64);
    default:
      return "";
  }
}

// Reads the content header and body frames that follow a basic.get-ok into `m`. Done
// here rather than with amqp_read_message, which waits without a time limit.
void read_content(Connection& c, AmqpMessage& m) {
  const std::string doing = "read a message's content";
  // The header frame has to be read first, because it announces the body size that decides how
  // many bytes the loop below waits for.
  amqp_frame_t frame = c.next_frame(doing);
  c.expect_not_close(frame, doing);
  if (frame.frame_type != AMQP_FRAME_HEADER)
    throw std::runtime_error(doing + c.where() + ": expected a content header, got frame type " +
                             std::to_string(frame.frame_type));
  // Points into memory the library owns. Everything kept from it is copied into `m` here, before
  // take_messages releases the buffers.
  const auto* props = static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded);
  const std::uint64_t size = frame.payload.properties.body_size;
  m.property_flags = props->_flags;
  // A property has a meaning only when its flag is set; without the flag the field in `m` keeps
  // its default.
  if (props->_flags & AMQP_BASIC_MESSAGE_ID_FLAG) m.message_id = text_of(props->message_id);
  if (props->_flags & AMQP_BASIC_DELIVERY_MODE_FLAG) m.delivery_mode = props->delivery_mode;
  if (props->_flags & AMQP_BASIC_HEADERS_FLAG) {
    for (int i = 0; i < props->headers.num_entries; ++i) {
      const amqp_table_entry_t& e = props->headers.entries[i];
      m.headers.emplace_back(text_of(e.key), field_text(e.value));
      // Builds a string of one character, the kind letter. One entry is added per header, so
      // header_kinds[i] belongs to headers[i].
      m.header_kinds.emplace_back(1, static_cast<char>(e.value.kind));
    }
  }
  // Each body frame carries at least one byte, so `size` frames is the most there can be.
  for (std::uint64_t frames = 0; m.body.size() < size && frames < size; ++frames) {
    frame = c.next_frame(doing);
    c.expect_not_close(frame, doing);
    if (frame.frame_type != AMQP_FRAME_BODY)
      throw std::runtime_error(doing + c.where() + ": expected a body frame, got frame type " +
                               std::to_string(frame.frame_type));
    // A large body arrives in pieces: each frame spends 8 bytes on framing, so with a 131072-byte
    // limit a body of 200000 bytes comes as 131064 and then 68936. A body of size 0 has no body
    // frames and the loop is never entered.
    m.body += text_of(frame.payload.body_fragment);
  }
  // Catches a body that ran past the announced size, and one still short when the frame count ran
  // out.
  if (m.body.size() != size)
    throw std::runtime_error(doing + c.where() + ": body of " + std::to_string(m.body.size()) + " bytes, announced " +
                             std::to_string(size));
}

}  // namespace

std::vector<AmqpMessage> take_messages(std::uint16_t port, const BrokerUser& user, const std::string& queue) {
  // Messages fetched but not acknowledged when this connection ends go back to the queue, which is
  // what happens to the current one if reading it throws.
  Connection c(port, user);
  const std::string doing = "take messages from queue " + queue;
  const auto deadline = std::chrono::steady_clock::now() + take_limit;
  std::vector<AmqpMessage> taken;
  for (int n = 0;; ++n) {
    if (n >= max_messages || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(doing + c.where() + ": still not empty after " + std::to_string(n) + " messages");
    amqp_rpc_reply_t reply = amqp_basic_get(c.get(), channel, bytes_of(queue), /*no_ack=*/0);
    c.check(reply, doing);
    // An empty queue is a normal reply, so check lets it through and only the method id tells it
    // from a message. This is the loop's regular way out.
    if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) break;
    // Any other method is passed to describe as a server exception, purely to get its "unexpected
    // method 0x..." text.
    if (reply.reply.id != AMQP_BASIC_GET_OK_METHOD)
      throw std::runtime_error(doing + c.where() + ": " +
                               describe(amqp_rpc_reply_t{AMQP_RESPONSE_SERVER_EXCEPTION, reply.reply, 0}));
    const auto* ok = static_cast<const amqp_basic_get_ok_t*>(reply.reply.decoded);
    AmqpMessage m;
    m.exchange = text_of(ok->exchange);
    m.routing_key = text_of(ok->routing_key);
    // Copied out, like the exchange and routing key, before read_content reads further frames.
    const std::uint64_t tag = ok->delivery_tag;
    read_content(c, m);
    // Acknowledges this one tag (multiple is 0), and only after the content was read in full. The
    // broker sends no answer to an acknowledgement, so success here means just that it was sent.
    if (int rc = amqp_basic_ack(c.get(), channel, tag, 0); rc != AMQP_STATUS_OK)
      throw std::runtime_error(doing + c.where() + ": acknowledging: " + amqp_error_string2(rc));
    taken.push_back(std::move(m));
    // Lets the library reuse its memory, so a long queue does not pile up buffers. It must stay
    // after the last use of `ok` and of the content, as both point into that memory.
    amqp_maybe_release_buffers(c.get());
  }
  // Called explicitly rather than left to the destructor, which would swallow an error: the
  // closing handshake is what shows that the broker has handled the acknowledgements.
  c.close();
  return taken;
}

long queued_messages(std::uint16_t port, const BrokerUser& user, const std::string& queue) {
  Connection c(port, user);
  // Passive asks about the queue without creating it. `ok` is null when the call fails, so it may
  // be read only after the reply has been checked.
  const auto* ok = amqp_queue_declare(c.get(), channel, bytes_of(queue), /*passive=*/1, 0, 0, 0, amqp_empty_table);
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(c.get());
  if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD &&
      static_cast<const amqp_channel_close_t*>(reply.reply.decoded)->reply_code == AMQP_NOT_FOUND) {
    // The broker answers a missing queue by closing the channel. That is an expected result here,
    // so it is acknowledged without throwing, and the destructor closes the connection that is
    // still open.
    c.note_closed(reply);
    return -1;
  }
  c.check(reply, "look up queue " + queue);
  // Read before close(), since `ok` points into the connection's memory. The count covers messages
  // ready for delivery, not those delivered and awaiting acknowledgement.
  const long count = ok->message_count;
  c.close();
  return count;
}

// Declaring an existing queue again with the same properties succeeds and changes nothing; with a
// different `durable` the broker closes the channel and this throws.
void declare_queue(std::uint16_t port, const BrokerUser& user, const std::string& queue, bool durable) {
  Connection c(port, user);
  amqp_queue_declare(c.get(), channel, bytes_of(queue), 0, durable ? 1 : 0, 0, 0, amqp_empty_table);
  c.check(amqp_get_rpc_reply(c.get()), "declare queue " + queue);
  c.close();
}

// Creates neither side: the queue and the exchange must both exist, or the broker closes the
// channel and this throws.
void bind_queue(std::uint16_t port, const BrokerUser& user, const std::string& queue, const std::string& exchange,
                const std::string& routing_key) {
  Connection c(port, user);
  amqp_queue_bind(c.get(), channel, bytes_of(queue), bytes_of(exchange), bytes_of(routing_key), amqp_empty_table);
  c.check(amqp_get_rpc_reply(c.get()), "bind queue " + queue + " to " + exchange);
  c.close();
}

namespace {

// Shared by all the publishing functions. With an empty exchange, `queue` is the queue's name,
// otherwise the routing key; null `properties` sends none.
void publish(std::uint16_t port, const BrokerUser& user, const std::string& exchange, const std::string& queue,
             const std::string& body, const amqp_basic_properties_t* properties) {
  Connection c(port, user);
  const std::string doing =
      exchange.empty() ? "publish to queue " + queue : "publish to " + exchange + " with routing key " + queue;
  // Confirm mode has to be on before the message is sent, because the broker confirms only what is
  // published after it.
  amqp_confirm_select(c.get(), channel);
  c.check(amqp_get_rpc_reply(c.get()), doing + " (confirm mode)");
  // Mandatory: a message no queue takes comes back (basic.return) instead of vanishing.
  if (int rc = amqp_basic_publish(c.get(), channel, exchange.empty() ? amqp_empty_bytes : bytes_of(exchange),
                                  bytes_of(queue), /*mandatory=*/1,
                                  /*immediate=*/0, properties, bytes_of(body));
      rc != AMQP_STATUS_OK)
    throw std::runtime_error(doing + c.where() + ": " + amqp_error_string2(rc));
  // The broker sends basic.return before the confirmation of the same message, so an ack met first
  // means that the message was routed to a queue.
  for (int n = 0; n < max_frames_per_confirm; ++n) {
    const amqp_frame_t frame = c.next_frame(doing);
    c.expect_not_close(frame, doing);
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;  // the content of a returned message
    switch (frame.payload.method.id) {
      case AMQP_BASIC_ACK_METHOD:
        c.close();
        return;
      case AMQP_BASIC_NACK_METHOD:
        // This is what a publish to a "full-" queue that already holds its one message ends in.
        throw std::runtime_error(doing + c.where() + ": the broker refused the message (basic.nack)");
      case AMQP_BASIC_RETURN_METHOD: {
        const auto* r = static_cast<const amqp_basic_return_t*>(frame.payload.method.decoded);
        // With no queue bound for the key, the text ends in "312 NO_ROUTE".
        throw std::runtime_error(doing + c.where() + ": the broker returned the message: " +
                                 std::to_string(r->reply_code) + " " + text_of(r->reply_text));
      }
      default:
        break;
    }
  }
  throw std::runtime_error(doing + c.where() + ": no confirmation from the broker");
}

}  // namespace

void publish_plain(std::uint16_t port, const BrokerUser& user, const std::string& queue, const std::string& body) {
  publish(port, user, "", queue, body, nullptr);
}

void publish_with_headers(std::uint16_t port, const BrokerUser& user, const std::string& queue,
                          const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  publish_to_exchange(port, user, "", queue, body, headers);
}

void publish_to_exchange(std::uint16_t port, const BrokerUser& user, const std::string& exchange,
                         const std::string& routing_key, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  // Sized once and never grown, so the pointer from data() stays valid. The entries borrow the
  // text in `headers`, which outlives the publish call.
  std::vector<amqp_table_entry_t> entries(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    entries[i].key = bytes_of(headers[i].first);
    entries[i].value.kind = AMQP_FIELD_KIND_UTF8;
    entries[i].value.value.bytes = bytes_of(headers[i].second);
  }
  amqp_basic_properties_t properties{};
  // Only flagged properties are sent. This one is set even when `headers` is empty, and the
  // message then carries an empty table.
  properties._flags = AMQP_BASIC_HEADERS_FLAG;
  properties.headers.num_entries = static_cast<int>(entries.size());
  properties.headers.entries = entries.data();
  publish(port, user, exchange, routing_key, body, &properties);
}

void check_login(std::uint16_t port, const BrokerUser& user) {
  // The constructor does the checking, as it throws when connecting, logging in or opening the
  // channel fails. The explicit close makes a failed goodbye throw as well.
  Connection c(port, user);
  c.close();
}

}  // namespace testsupport
