// Field tables to and from the C client library; see amqp_table.hpp.
#include "kelvarro/amqp_table.hpp"

namespace kelvarro {

namespace {

// The bytes stay owned by `s`, so it must outlive the result; the cast is needed only because the
// library's struct holds a non-const pointer.
amqp_bytes_t view(const std::string& s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

// A zero length never touches `b.bytes`, which may be null then. Otherwise the result borrows the
// library's memory.
std::string_view text(amqp_bytes_t b) { return b.len ? std::string_view(static_cast<const char*>(b.bytes), b.len) : ""; }

amqp_table_entry_t string_entry(const std::string& key, const std::string& value) {
  amqp_table_entry_t e{};
  e.key = view(key);
  e.value.kind = AMQP_FIELD_KIND_UTF8;  // a long string
  e.value.value.bytes = view(value);
  return e;
}

}  // namespace

AmqpTableView::AmqpTableView(const AmqpArguments& arguments) {
  entries_.reserve(arguments.size());
  for (const auto& [key, value] : arguments) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      entries_.push_back(string_entry(key, *s));
      continue;
    }
    // Any alternative other than the two handled here would make std::get throw
    // std::bad_variant_access.
    amqp_table_entry_t e{};
    e.key = view(key);
    e.value.kind = AMQP_FIELD_KIND_I64;  // the broker reads 'l' as a signed long
    e.value.value.i64 = std::get<std::int64_t>(value);
    entries_.push_back(e);
  }
}

AmqpTableView::AmqpTableView(const AmqpHeaders& headers) {
  entries_.reserve(headers.size());
  for (const auto& [key, value] : headers) entries_.push_back(string_entry(key, value));
}

AmqpHeaders string_entries(const amqp_table_t& table) {
  AmqpHeaders found;
  for (int i = 0; i < table.num_entries; ++i) {
    const amqp_table_entry_t& e = table.entries[i];
    // Key and value are copied into strings here, so the result does not depend on the table's
    // memory. Repeated keys are all kept.
    if (e.value.kind == AMQP_FIELD_KIND_UTF8) found.emplace_back(text(e.key), text(e.value.value.bytes));
  }
  return found;
}

std::optional<std::int64_t> integer_entry(const amqp_table_t& table, std::string_view key) {
  for (int i = 0; i < table.num_entries; ++i) {
    const amqp_table_entry_t& e = table.entries[i];
    // The first entry with this key decides, since every case below returns; a later duplicate is
    // not looked at.
    if (text(e.key) != key) continue;
    const auto& v = e.value.value;
    switch (e.value.kind) {
      case AMQP_FIELD_KIND_I8: return v.i8;
      // Each kind is read through its own union member, so an unsigned byte of 200 comes out as
      // 200, not -56.
      case AMQP_FIELD_KIND_U8: return v.u8;
      case AMQP_FIELD_KIND_I16: return v.i16;
      case AMQP_FIELD_KIND_U16: return v.u16;
      case AMQP_FIELD_KIND_I32: return v.i32;
      case AMQP_FIELD_KIND_U32: return v.u32;
      case AMQP_FIELD_KIND_I64: return v.i64;
      // Beyond the signed range it is no count this program could mean.
      case AMQP_FIELD_KIND_U64: return v.u64 <= std::uint64_t(INT64_MAX) ? std::optional<std::int64_t>(v.u64) : std::nullopt;
      // A number sent as text, such as "3", ends here too: it is not parsed.
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kelvarro
