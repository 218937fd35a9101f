// The incremental UTF-8 decoder: however the bytes are cut into receives, the text is
// the same as decoding them in one piece, and it is always well-formed UTF-8.
// The first byte picks how many chunk sizes follow (each one byte, 0 meaning a single
// byte); the sizes repeat over the rest of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "marrik/utf8_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::size_t n_sizes = in.byte() % 8 + 1;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < n_sizes; ++i) sizes.push_back(in.byte() % 16 + 1);
  const std::string_view bytes = in.rest();

  marrik::Utf8Decoder whole;
  std::string expected = whole.decode(bytes);
  expected += whole.finish();
  fuzz::check(!whole.pending());

  marrik::Utf8Decoder parts;
  std::string got;
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::string_view chunk = bytes.substr(at, sizes[k % sizes.size()]);
    const std::string piece = parts.decode(chunk);
    // What one receive gives is already whole characters.
    fuzz::check(fuzz::valid_utf8(piece));
    got += piece;
    at += chunk.size();
  }
  got += parts.finish();
  fuzz::check(!parts.pending());

  fuzz::check(fuzz::valid_utf8(expected));
  fuzz::check(got == expected);
  // Valid input comes through unchanged.
  if (fuzz::valid_utf8(bytes)) fuzz::check(expected == bytes);
  return 0;
}
