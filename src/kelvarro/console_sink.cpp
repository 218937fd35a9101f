// Console log destination; see console_sink.hpp.
#include "kelvarro/console_sink.hpp"

#include "base/text.hpp"

namespace kelvarro {

void ConsoleSink::write(const LogRecord& record) {
  const std::string line = base::console_text(format_line(record)) + "\n";
  std::lock_guard lock(mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  // Flushed per record so the console keeps pace with a run that may be killed.
  out_.flush();
  // A closed or full standard output must not end a worker; the stream stays usable.
  out_.clear();
}

}  // namespace kelvarro
