// Reading CSV text as spreadsheet programs and inventory tools write it: fields cut at
// ",", a field in double quotes may hold commas, line ends and doubled quotes, a
// leading UTF-8 byte-order mark is dropped, and records end at "\r\n", "\n" or "\r".
// Blank lines (nothing but blanks and tabs) are no records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

struct CsvRecord {
  std::size_t line = 0;  // the line it starts on, from 1
  std::vector<std::string> fields;
  // Why the record cannot be read (then its fields are incomplete).
  std::optional<std::string> error;
};

// Every record of the text, in order. A quote that is never closed takes the rest of
// the text into its record, which carries the error.
std::vector<CsvRecord> read_csv(std::string_view text);

}  // namespace kelvarro
