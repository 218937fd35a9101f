// Terminal prompts; see prompt.hpp.
#include "kelvarro/prompt.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace kelvarro {
namespace {

// The controlling terminal, opened for one hidden prompt.
class Tty {
 public:
  // O_NOCTTY keeps the open from giving the process a controlling terminal, and O_CLOEXEC closes
  // the descriptor when another program is executed. A failed open leaves fd_ negative, which
  // ask() checks.
  Tty() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Tty() {
    if (fd_ >= 0) ::close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Switches terminal echo off for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios t = saved_;
      t.c_lflag &= ~tcflag_t(ECHO);
      // TCSAFLUSH also discards input that was typed but not yet read. active_ records whether the
      // change was accepted, so the destructor restores only settings that were saved and
      // replaced.
      active_ = tcsetattr(fd_, TCSAFLUSH, &t) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Loops because write() may take only part of the text. An error ends it silently, and the prompt
// goes on to read.
void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w <= 0) return;
    done += std::size_t(w);
  }
}

[[noreturn]] void end_of_input(const std::string& text) {
  throw PromptError("end of input at the prompt \"" + text + "\"");
}

std::string read_stdin_line(const std::string& text) {
  std::string line;
  // getline fails only when nothing could be read, so a last line without a line end still counts
  // as an answer.
  if (!std::getline(std::cin, line)) end_of_input(text);
  return line;
}

}  // namespace

std::string TerminalPrompter::ask(const std::string& text, bool echo) {
  if (echo) {
    std::cout << text << std::flush;
    return read_stdin_line(text);
  }
  Tty tty;
  if (tty.fd() < 0) {
    std::cerr << "Warning: Password input may be echoed.\n" << text << std::flush;
    return read_stdin_line(text);
  }
  write_all(tty.fd(), text);
  std::string line;
  bool got_line = false;
  {
    // The enclosing block limits how long echo is off: the saved settings return when it ends,
    // also when an exception leaves it.
    EchoOff quiet(tty.fd());
    char c;
    for (;;) {
      ssize_t r = ::read(tty.fd(), &c, 1);
      if (r <= 0) break;
      if (c == '\n') {
        got_line = true;
        break;
      }
      line.push_back(c);
    }
  }
  // The user's Enter was not echoed, so the cursor is moved to the next line here.
  write_all(tty.fd(), "\n");
  // Enter alone is a valid empty answer. Input that ends after some characters returns those, and
  // only an end with nothing typed is an error.
  if (!got_line && line.empty()) end_of_input(text);
  return line;
}

}  // namespace kelvarro
