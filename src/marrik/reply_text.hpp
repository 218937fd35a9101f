// ReplyText: a command's reply as it arrives, chunk by chunk, with the two questions
// the command forms ask after every chunk: is it complete (does it end with the awaited
// prompt once trailing white space is left out), and has it passed the output limit.
// Where the text ends without its trailing white space is kept up to date as chunks
// come, looking at each new byte at most once: testing the whole text after every
// chunk walked a reply of nothing but blank lines back to its start each time, which
// made such replies cost the square of their length. Used by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrik {

class ReplyText {
 public:
  // limit: the most bytes kept (0: no limit).
  explicit ReplyText(std::size_t limit = 0) : limit_(limit) {}

  // Appends the chunk; false when that passed the limit, in which case the text holds
  // exactly `limit` bytes and the rest of the chunk was dropped.
  bool append(std::string_view chunk);
  // Drops the first n bytes (text that came before the reply proper).
  void drop_front(std::size_t n);
  // Whether the text, without trailing white space (blanks, tabs, line ends), ends
  // with `until`; an empty `until` always does.
  bool complete(std::string_view until) const;

  const std::string& text() const noexcept { return text_; }
  std::string take() noexcept { return std::move(text_); }
  std::size_t size() const noexcept { return text_.size(); }
  std::size_t limit() const noexcept { return limit_; }
  // Bytes looked at so far to find the end of the text without its trailing white
  // space; never more than the bytes appended.
  std::size_t examined() const noexcept { return examined_; }

 private:
  std::string text_;
  std::size_t limit_;
  std::size_t content_end_ = 0;  // text_ up to here ends in something other than white space
  std::size_t examined_ = 0;
};

}  // namespace marrik
