// Line and key reading for the device shell.
#include "tools/devsim/line_reader.hpp"

#include <chrono>

namespace devsim {
namespace {

// A client that never ends its line must not fill the lab's memory; what it sent so
// far then counts as one line.
constexpr std::size_t longest_line = 64 * 1024;

}  // namespace

void LineReader::fill() {
  // Short waits keep the loop responsive to a connection that the lab closes.
  std::string more;
  while (more.empty()) more = conn_.read(std::chrono::milliseconds(500));
  buf_ += more;
}

void LineReader::drop_partner_of_cr() {
  if (!after_cr_ || buf_.empty()) return;
  if (buf_[0] == '\n' || buf_[0] == '\0') buf_.erase(0, 1);
  after_cr_ = false;
}

std::string LineReader::discard_typeahead() {
  std::string dropped = std::move(buf_);
  buf_.clear();
  for (std::string more = conn_.read(std::chrono::milliseconds(0)); !more.empty();
       more = conn_.read(std::chrono::milliseconds(0)))
    dropped += more;
  // A "\n" after a dropped "\r" is dropped with it; one after a line already read
  // is its partner.
  if (after_cr_ && !dropped.empty() && (dropped[0] == '\n' || dropped[0] == '\0')) after_cr_ = false;
  return dropped;
}

std::string LineReader::line() {
  for (;;) {
    drop_partner_of_cr();
    auto end = buf_.find_first_of("\r\n");
    if (end != std::string::npos) {
      std::string text = buf_.substr(0, end);
      after_cr_ = buf_[end] == '\r';
      buf_.erase(0, end + 1);
      drop_partner_of_cr();
      // A NUL inside a line is Telnet padding, never text.
      std::erase(text, '\0');
      return text;
    }
    if (buf_.size() >= longest_line) {
      std::string text = buf_.substr(0, longest_line);
      buf_.erase(0, longest_line);
      std::erase(text, '\0');
      return text;
    }
    fill();
  }
}

char LineReader::key() {
  for (;;) {
    drop_partner_of_cr();
    if (!buf_.empty()) {
      char c = buf_[0];
      buf_.erase(0, 1);
      if (c == '\0') continue;
      if (c == '\r') {
        after_cr_ = true;
        drop_partner_of_cr();
        return '\n';
      }
      return c;
    }
    fill();
  }
}

}  // namespace devsim
