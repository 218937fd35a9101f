// A command's reply as it arrives; see reply_text.hpp.
#include "marrik/reply_text.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "marrik/output_limit.hpp"

namespace marrik {

bool ReplyText::append(std::string_view chunk) {
  bool fits = true;
  if (limit_ != 0 && chunk.size() > limit_ - text_.size()) {
    chunk = chunk.substr(0, limit_ - text_.size());
    fits = false;
  }
  const std::size_t from = text_.size();
  make_reply_room(text_, chunk.size(), limit_);
  text_.append(chunk);
  // Only the new bytes can move the end: walk back over them to the last one that is
  // not white space; when they are all white space the end stays where it was.
  for (std::size_t i = text_.size(); i > from; --i) {
    ++examined_;
    if (!base::is_space(text_[i - 1])) {
      content_end_ = i;
      break;
    }
  }
  return fits;
}

void ReplyText::drop_front(std::size_t n) {
  n = std::min(n, text_.size());
  text_.erase(0, n);
  // What is left after an end at or before n is all white space.
  content_end_ = content_end_ > n ? content_end_ - n : 0;
}

bool ReplyText::complete(std::string_view until) const {
  return base::ends_with(std::string_view(text_).substr(0, content_end_), until);
}

}  // namespace marrik
