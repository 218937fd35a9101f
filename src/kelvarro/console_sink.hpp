// Log destination that prints each record on the console (standard output) in the
// console and file layout, through the console writer, so records appear above the
// progress line and never inside another line.
#pragma once

#include <mutex>
#include <ostream>

#include "kelvarro/logger.hpp"

namespace kelvarro {

class ConsoleSink : public LogSink {
 public:
  ConsoleSink() = default;
  // Writes to the stream instead, which must outlive the sink; for tests.
  explicit ConsoleSink(std::ostream& out) : out_(&out) {}
  void write(const LogRecord& record) override;

 private:
  std::ostream* out_ = nullptr;
  std::mutex mutex_;
};

}  // namespace kelvarro
