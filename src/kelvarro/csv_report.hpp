// A CSV report file of the run, written row by row by one writer thread: created from
// empty with its header row when opened, each row then written whole in one append
// and so on disk before the next is taken (a process killed at any moment leaves whole
// rows only). Fields are separated by commas; a field holding a comma, a double quote,
// a carriage return or a line feed is quoted with inner quotes doubled; each row ends
// with CR LF.
//
// A row that cannot be written (a full disk, a removed folder) is cut back off the
// file, counted in the summary's errors under "Report write error: <file>: <reason>",
// and logged as an error the first time only; the writer goes on with the next row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "kelvarro/counter.hpp"
#include "kelvarro/logger.hpp"

namespace kelvarro {

class CsvReport {
 public:
  CsvReport(std::string path, const std::vector<std::string>& header, Counter& error_stats, Logger& log);

  void write_row(const std::vector<std::string>& fields);

  const std::string& path() const { return path_; }

 private:
  void write_line(const std::string& line);
  void failed(const std::string& reason);

  std::string path_;
  base::UniqueFd fd_;
  Counter& error_stats_;
  Logger& log_;
  bool failure_logged_ = false;
};

// One field as written: quoted when it must be.
std::string csv_field(std::string_view text);

// Value renderings shared by the reports: absent values are empty fields.
std::string csv_text(const std::optional<std::string>& text);
std::string csv_flag(std::optional<bool> flag);  // "True" / "False"
std::string csv_integer(std::optional<long long> n);
// The shortest decimal form that reads back as the same double, with ".0" on whole
// values (12.0, 3.25, 1e+16); "0" when absent.
std::string csv_uptime(std::optional<double> days);

}  // namespace kelvarro
