// Between this program's argument and header values (amqp_arguments.hpp) and the C
// client library's field tables: a table built to be sent, pointing into the values it
// was made from, and the readers of a received table. Only the connection's own code
// includes this, so the library's header stays out of everyone else's.
// Threading: plain values.
#pragma once

#include <amqp.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvarro/amqp_arguments.hpp"

namespace kelvarro {

// A field table for one call of the library. It points into the values it was built
// from, which must outlive it; nothing is copied, since the library encodes the table
// during the call.
class AmqpTableView {
 public:
  explicit AmqpTableView(const AmqpArguments& arguments);
  explicit AmqpTableView(const AmqpHeaders& headers);
  amqp_table_t table() const {
    return amqp_table_t{.num_entries = int(entries_.size()), .entries = const_cast<amqp_table_entry_t*>(entries_.data())};
  }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<amqp_table_entry_t> entries_;
};

// The long-string entries of a received table, in order; other kinds (integers,
// nested tables such as x-death) are passed over.
AmqpHeaders string_entries(const amqp_table_t& table);
// The entry `key` when it holds an integer of any width; nothing otherwise.
std::optional<std::int64_t> integer_entry(const amqp_table_t& table, std::string_view key);

}  // namespace kelvarro
