// See csv_report.hpp.
#include "kelvarro/csv_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/fd_io.hpp"
#include "kelvarro/file_modes.hpp"

namespace kelvarro {

// Turns rows of fields into CSV lines and appends them to one file, undoing an append that was cut
// short. The constructor empties the file and sends the header the way later rows go: write_row
// quotes and joins, write_line appends, and both opening and writing report trouble through
// failed. If opening fails, fd_ stays negative and later rows are counted as failures instead of
// throwing.
CsvReport::CsvReport(std::string path, const std::vector<std::string>& header, Counter& error_stats, Logger& log)
    : path_(std::move(path)), error_stats_(error_stats), log_(log) {
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kDataFileMode));
  if (fd_.get() < 0) {
    failed(std::strerror(errno));
    return;
  }
  write_row(header);
}

void CsvReport::write_row(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  line += "\r\n";
  write_line(line);
}

void CsvReport::write_line(const std::string& line) {
  if (fd_.get() < 0) {
    failed("the report could not be created");
    return;
  }
  struct stat st{};
  // The size to cut back to after a partial append; -1 means it is unknown, and then the cut is
  // not tried.
  const off_t before = ::fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
  const base::WriteResult put = base::write_all(fd_.get(), line);
  if (put) return;
  std::string reason = put.error != 0 ? std::strerror(put.error) : "nothing written";
  // Whole rows only: a row cut short by a full disk is taken back off the file.
  if (put.written > 0 && (before < 0 || ::ftruncate(fd_.get(), before) != 0))
    reason += "; a partial row remains";
  failed(reason);
}

// The reason is part of the counted key, so one report failing in two ways gets two entries.
void CsvReport::failed(const std::string& reason) {
  const std::string what = "Report write error: " + path_ + ": " + reason;
  error_stats_.add(what);
  if (failure_logged_) return;
  failure_logged_ = true;
  log_.error(what);
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string csv_text(const std::optional<std::string>& text) { return text.value_or(""); }

std::string csv_flag(std::optional<bool> flag) { return flag ? (*flag ? "True" : "False") : ""; }

std::string csv_integer(std::optional<long long> n) { return n ? std::to_string(*n) : ""; }

std::string csv_uptime(std::optional<double> days) {
  if (!days) return "0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *days);
  std::string out(buf, ec == std::errc() ? end : buf);
  // 12.0 arrives as "12" and gains ".0"; 3.25 has its point, 1e+16 its e, inf and nan their n.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";  // not for 1e+16, inf, nan
  return out;
}

}  // namespace kelvarro
