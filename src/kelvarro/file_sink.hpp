// Log destination that appends each record to a log file in the console and file
// layout. Several runs of one day share a file, so it is opened for appending.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "kelvarro/logger.hpp"
#include "base/unique_fd.hpp"

namespace kelvarro {

using base::UniqueFd;

class FileSink : public LogSink {
 public:
  // Opens (creating if needed) at once, so a log file that cannot be written stops the
  // program before any device is contacted. Throws std::system_error naming the path.
  explicit FileSink(const std::filesystem::path& path);
  // A record that cannot be written (full disk, the file's folder removed) is lost and
  // does not stop the run; the first such failure is kept for failure().
  void write(const LogRecord& record) override;
  std::optional<std::string> failure() const override;

 private:
  // A log file removed while the run writes to it is opened afresh at its path, so
  // the lines do not vanish into a file nobody can see; false when that fails.
  bool reopen_if_removed();
  void note_failure(int error);

  std::filesystem::path path_;
  UniqueFd fd_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace kelvarro
