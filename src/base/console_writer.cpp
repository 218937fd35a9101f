// The console's one writer; see console_writer.hpp.
#include "base/console_writer.hpp"

#include "base/fd_io.hpp"

namespace base {
namespace {

constexpr std::string_view kClear = "\r\x1b[K";

}  // namespace

// A console descriptor that fails takes no more of the text, and nothing is reported:
// there is nowhere left to report it.
void ConsoleWriter::write(int fd, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (status_fd_ < 0) {
    write_all(fd, text);
    return;
  }
  write_all(status_fd_, kClear);
  write_all(fd, text);
  draw_locked();
}

void ConsoleWriter::show_status(int fd, std::string_view line) {
  std::lock_guard lock(mutex_);
  // Moved to another descriptor: the old one is left clean.
  if (status_fd_ >= 0 && status_fd_ != fd) clear_locked();
  status_fd_ = fd;
  status_ = line;
  draw_locked();
}

void ConsoleWriter::clear_status() {
  std::lock_guard lock(mutex_);
  if (status_fd_ < 0) return;
  clear_locked();
  status_fd_ = -1;
  status_.clear();
}

void ConsoleWriter::clear_locked() { write_all(status_fd_, kClear); }

void ConsoleWriter::draw_locked() {
  // Erased after the text, so a shorter line leaves nothing of a longer one behind.
  write_all(status_fd_, "\r" + status_ + "\x1b[K");
}

ConsoleWriter& console_writer() {
  static ConsoleWriter* writer = new ConsoleWriter;
  return *writer;
}

}  // namespace base
