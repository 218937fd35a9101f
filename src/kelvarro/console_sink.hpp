// Log destination that prints each record on the console (standard output) in the
// console and file layout.
#pragma once

#include <iostream>
#include <mutex>

#include "kelvarro/logger.hpp"

namespace kelvarro {

class ConsoleSink : public LogSink {
 public:
  // The stream must outlive the sink; tests pass their own.
  explicit ConsoleSink(std::ostream& out = std::cout) : out_(out) {}
  void write(const LogRecord& record) override;

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace kelvarro
