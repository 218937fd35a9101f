// The command-line parser. The input is cut at NUL and line-feed bytes into the
// argument words, the first being the program path. Every argument vector ends in
// either parsed options or an exit status of 0 (help, version) or 2 (misuse) with a
// text to show.
#include <cstdint>

#include "fuzz_input.hpp"
#include "kelvarro/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> argv = fuzz::cut(fuzz::as_text(data, size), std::string_view("\0\n", 2));
  const kelvarro::ParseResult r = kelvarro::parse_command_line(argv);
  if (r.args) {
    fuzz::check(r.err.empty());
  } else {
    fuzz::check(r.exit_status == 0 || r.exit_status == 2);
    fuzz::check(!(r.out.empty() && r.err.empty()));
    if (r.exit_status == 2) fuzz::check(!r.err.empty());
  }
  return 0;
}
