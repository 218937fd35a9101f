// The CSV report writer: rows written through a real report file read back, with a
// strict RFC 4180 reader, as exactly the fields that were written; and the uptime
// rendering reads back as the same number. The input is cut into rows at 0x01 bytes
// and into fields at 0x00 bytes; the first row is the header.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "kelvarro/counter.hpp"
#include "kelvarro/csv_report.hpp"
#include "kelvarro/logger.hpp"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Rows of CRLF-terminated records; a quoted field may hold anything, with "" for a
// quote. Anything off the grammar is a finding.
Rows read_csv(const std::string& s) {
  Rows rows;
  std::size_t i = 0;
  while (i < s.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= s.size()) fuzz::violated();  // unterminated quote
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') { field += '"'; i += 2; continue; }
            ++i;
            break;
          }
          field += s[i++];
        }
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
          if (s[i] == '"') fuzz::violated();  // a quote inside an unquoted field
          field += s[i++];
        }
      }
      row.push_back(std::move(field));
      if (i < s.size() && s[i] == ',') { ++i; continue; }
      if (s.compare(i, 2, "\r\n") != 0) fuzz::violated();  // every record ends in CR LF
      i += 2;
      break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// One report file per process in the temporary folder, removed when the run ends.
std::string scratch_file() {
  const auto dir = std::filesystem::temp_directory_path();
  static const std::string path = (dir / ("kelvarro-csv-fuzz-" + std::to_string(::getpid()) + ".csv")).string();
  std::atexit([] { ::unlink(path.c_str()); });
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_file();
  static kelvarro::Logger log;
  static bool quiet = (log.set_configured(), true);
  (void)quiet;

  // The uptime rendering of the first eight bytes as a double.
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d) && d >= 0) {
      const std::string s = kelvarro::csv_uptime(d);
      char* end = nullptr;
      fuzz::check(std::strtod(s.c_str(), &end) == d && *end == '\0');
    }
  }

  Rows rows;
  for (const std::string& r : fuzz::cut(fuzz::as_text(data, size), "\x01"))
    rows.push_back(fuzz::cut(r, std::string_view("\0", 1)));

  kelvarro::Counter errors;
  {
    kelvarro::CsvReport report(path, rows.front(), errors, log);
    for (std::size_t i = 1; i < rows.size(); ++i) report.write_row(rows[i]);
  }
  fuzz::check(errors.size() == 0);
  std::ifstream f(path, std::ios::binary);
  std::ostringstream written;
  written << f.rdbuf();
  fuzz::check(read_csv(written.str()) == rows);
  return 0;
}
