// The field tables this program sends to an AMQP broker and reads back, as plain
// values: the arguments of a queue declaration (strings and integers, e.g.
// x-queue-type=quorum, x-delivery-limit=3) and the string headers of a message. Kept
// apart from amqp_connection.hpp's class so both the connection and its callers can
// name them without the C library's types.
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvarro {

// A long string or a signed 64-bit integer on the wire.
using AmqpValue = std::variant<std::string, std::int64_t>;
// Name and value, in the order given; names are short strings (at most 255 bytes).
using AmqpArguments = std::vector<std::pair<std::string, AmqpValue>>;
// A message's headers that are long strings, in order.
using AmqpHeaders = std::vector<std::pair<std::string, std::string>>;

}  // namespace kelvarro
