// UTF-8 decoding; see utf8_decoder.hpp.
#include "marrik/utf8_decoder.hpp"

namespace marrik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a valid sequence starting at s[i] if complete; -1 when it may be valid but
// is cut off at the end of s; otherwise 0, with `prefix` set to the number of bytes
// that began a valid sequence (at least 1), which become one replacement character.
int sequence_length(std::string_view s, std::size_t i, std::size_t& prefix) {
  prefix = 1;
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -1;
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    prefix = std::size_t(k) + 1;
  }
  return len;
}

}  // namespace

std::string Utf8Decoder::decode(std::string_view bytes) {
  std::string in = held_;
  in.append(bytes);
  held_.clear();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t prefix = 1;
    int n = sequence_length(in, i, prefix);
    if (n > 0) {
      out.append(in, i, std::size_t(n));
      i += std::size_t(n);
    } else if (n < 0) {
      held_ = in.substr(i);
      break;
    } else {
      out.append(kReplacement);
      i += prefix;
    }
  }
  return out;
}

std::string Utf8Decoder::finish() {
  if (held_.empty()) return "";
  held_.clear();
  return std::string(kReplacement);
}

}  // namespace marrik
