// Texts that must never be written out (a password inside a transfer URL), each with
// what is written in its place. Every line the program writes to the console, the log
// destinations or its summary passes through `mask_secrets`; the devices still receive
// the real text. Registration happens at start-up; any thread may mask afterwards.
#pragma once

#include <string>
#include <string_view>

namespace base {

// From now on every occurrence of `secret` in masked text reads `shown`. An empty
// `secret` is ignored.
void add_masked(std::string secret, std::string shown);

// `text` with every registered secret replaced, longest secrets first.
std::string mask_secrets(std::string_view text);

// Forgets every registered secret (tests).
void clear_masked();

}  // namespace base
