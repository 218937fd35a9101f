// Incremental UTF-8 decoding of device output. Bytes arrive in receives of any size:
// a character split across two receives is held back and joined with the rest, and
// every byte that cannot be part of a valid character becomes U+FFFD, so no received
// text is ever dropped. Each connection owns one decoder.
#pragma once

#include <string>
#include <string_view>

namespace marrik {

class Utf8Decoder {
 public:
  // Decodes the bytes of one receive; an incomplete character at the end is kept
  // for the next call.
  std::string decode(std::string_view bytes);
  // Ends the stream: a held-back incomplete character becomes U+FFFD.
  std::string finish();
  bool pending() const { return !held_.empty(); }

 private:
  std::string held_;
};

}  // namespace marrik
