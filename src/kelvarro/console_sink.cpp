// Console log destination; see console_sink.hpp.
#include "kelvarro/console_sink.hpp"

#include <unistd.h>

#include "base/console_writer.hpp"
#include "base/text.hpp"

namespace kelvarro {

void ConsoleSink::write(const LogRecord& record) {
  const std::string line = base::console_text(format_line(record)) + "\n";
  // A closed or full standard output must not end a worker: the writer drops what
  // the descriptor does not take, and a stream stays usable.
  if (!out_) {
    base::console_writer().write(STDOUT_FILENO, line);
    return;
  }
  std::lock_guard lock(mutex_);
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
  out_->clear();
}

}  // namespace kelvarro
