// Log destination that appends each record to a log file in the console and file
// layout. Several runs of one day share a file, so it is opened for appending.
#pragma once

#include <filesystem>
#include <mutex>

#include "kelvarro/logger.hpp"
#include "base/unique_fd.hpp"

namespace kelvarro {

using base::UniqueFd;

class FileSink : public LogSink {
 public:
  // Opens (creating if needed) at once, so a log file that cannot be written stops the
  // program before any device is contacted. Throws std::system_error naming the path.
  explicit FileSink(const std::filesystem::path& path);
  void write(const LogRecord& record) override;

 private:
  UniqueFd fd_;
  std::mutex mutex_;
};

}  // namespace kelvarro
