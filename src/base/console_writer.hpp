// The console's one writer. Lines of every thread (device lines, log records on the
// console, the banner, the summary, error lines) and the status line that is redrawn
// in place at the bottom of a terminal all go through it, under one lock, so a line
// never lands inside the status line nor two lines inside each other: while a status
// line is shown, each write first clears it ("\r" and "erase to the end of the line"
// on the status line's descriptor), then writes its text, then draws the status line
// again below it.
// Threading: every member may be used from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace base {

class ConsoleWriter {
 public:
  ConsoleWriter() = default;
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Writes text (whole lines, line ends included) to the descriptor, around the
  // status line when one is shown. A descriptor that takes nothing more (a reader
  // that went away) loses the text; the caller goes on.
  void write(int fd, std::string_view text);

  // Shows `line` (no line end; fitted to the terminal's width by the caller) as the
  // status line on `fd`, in place of the one shown before.
  void show_status(int fd, std::string_view line);
  // Clears the status line; writes go straight through from then on.
  void clear_status();

 private:
  void clear_locked();
  void draw_locked();

  std::mutex mutex_;
  int status_fd_ = -1;  // -1 while no status line is shown
  std::string status_;
};

// The process's writer, for standard output and error. Never destroyed: workers may
// write until the process ends.
ConsoleWriter& console_writer();

}  // namespace base
