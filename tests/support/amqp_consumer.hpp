// A small AMQP 0-9-1 client for the tests, on librabbitmq and independent of the
// exporter's own code, so a test reads what really reached the broker: each call
// opens its own connection to 127.0.0.1:<port>, vhost "/", does its work and closes.
//
// Every broker call is bounded (10 s), and every failure throws std::runtime_error
// saying what was being done and what the broker or the socket answered, e.g.
// "log in as u on 127.0.0.1:5672: the server closed the connection: 403 ACCESS_REFUSED - ...".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/amqp_broker.hpp"

namespace testsupport {

struct AmqpMessage {
  std::string exchange, routing_key, body;
  std::uint32_t property_flags = 0;  // amqp_basic_properties_t._flags as received
  std::string message_id;          // "" when the message has none
  int delivery_mode = 0;           // 0 when the message has none, 2 for persistent
  // The headers table, in order. Long strings and byte arrays as they are, integers and
  // booleans as decimal text ("1"/"0"), other kinds as "".
  std::vector<std::pair<std::string, std::string>> headers;
  // Per header, the AMQP field kind letter ('S' long string, 'x' bytes, ...).
  std::vector<std::string> header_kinds;
};

// Takes every message now in `queue` (basic.get until the queue is empty, acknowledging
// each), in queue order.
std::vector<AmqpMessage> take_messages(std::uint16_t port, const BrokerUser& user, const std::string& queue);

// The number of messages the queue holds (passive declare); -1 when it does not exist.
long queued_messages(std::uint16_t port, const BrokerUser& user, const std::string& queue);

// Declares `queue` (not exclusive, not auto-deleted), durable unless told otherwise.
void declare_queue(std::uint16_t port, const BrokerUser& user, const std::string& queue, bool durable = true);

// Binds `queue` to `exchange` with `routing_key`.
void bind_queue(std::uint16_t port, const BrokerUser& user, const std::string& queue, const std::string& exchange,
                const std::string& routing_key);
// Publishes `body` to `queue` through the default exchange with no properties, and
// returns once the broker has confirmed it; throws when no such queue takes it.
void publish_plain(std::uint16_t port, const BrokerUser& user, const std::string& queue, const std::string& body);

// The same with a headers table of long strings, in order, and no other property; for
// the tests of take_messages' reading of headers.
void publish_with_headers(std::uint16_t port, const BrokerUser& user, const std::string& queue,
                          const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);

// The same through `exchange` with `routing_key` ("" for the default exchange, where the
// routing key names the queue); throws when no queue takes it.
void publish_to_exchange(std::uint16_t port, const BrokerUser& user, const std::string& exchange,
                         const std::string& routing_key, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers);

// Connects, logs in and opens a channel; throws when any of it fails.
void check_login(std::uint16_t port, const BrokerUser& user);

}  // namespace testsupport
