// Reading back the CSV reports of whole runs, where a kill may have cut a row short.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The rows of a CSV text split into fields (quoted fields unquoted), or nothing when
// the text does not end with a whole row: an open quote or no last line end.
inline std::optional<std::vector<std::vector<std::string>>> whole_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, row_open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    row_open = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::exchange(field, {}));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(std::exchange(field, {}));
      rows.push_back(std::exchange(row, {}));
      row_open = false;
      ++i;
    } else {
      field += c;
    }
  }
  if (quoted || row_open) return std::nullopt;
  return rows;
}

}  // namespace e2e
