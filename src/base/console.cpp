// Whole-line console output; see console.hpp.
#include "base/console.hpp"

#include <iostream>
#include <mutex>
#include <string>

#include "base/secret_mask.hpp"
#include "base/text.hpp"

namespace base {

void print_line(std::string_view text) {
  static std::mutex* mutex = new std::mutex;  // never destroyed: workers may print until the process ends
  std::string line = console_text(mask_secrets(text));
  line += '\n';
  std::lock_guard<std::mutex> lock(*mutex);
  std::cout << line << std::flush;
}

}  // namespace base
