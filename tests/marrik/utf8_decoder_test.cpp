// Incremental decoding of device output.
#include <gtest/gtest.h>

#include "marrik/utf8_decoder.hpp"

using marrik::Utf8Decoder;

TEST(Utf8Decoder, SplitCharactersAreJoinedAtAnyCut) {
  const std::string text = "Bâtiment 3 – étage ✓ 🛰 end";
  // Size 1 cuts inside every multi-byte character, up to the four-byte one; 4096 exceeds the text,
  // so it goes through in one call.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    Utf8Decoder d;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += chunk) out += d.decode(std::string_view(text).substr(i, chunk));
    out += d.finish();
    EXPECT_EQ(out, text) << chunk;
  }
}

TEST(Utf8Decoder, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // A valid but unfinished prefix such as E2 82 gives one replacement, while ED cannot be followed
  // by A0, so ED A0 80 gives one per byte.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xE2\x82" "x", r + "x"},            // cut short inside the text: one replacement
      {"ok\x80", "ok" + r},
  };
  for (const auto& [in, out] : cases) {
    Utf8Decoder d;
    EXPECT_EQ(d.decode(in) + d.finish(), out);
  }
  Utf8Decoder d;
  // E2 82 could still be completed by a later chunk, so it is held back until finish().
  EXPECT_EQ(d.decode("tail\xE2\x82"), "tail");
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.finish(), r);
}
