// Whole-line console output; see console.hpp.
#include "base/console.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/console_writer.hpp"
#include "base/secret_mask.hpp"
#include "base/text.hpp"

namespace base {
namespace {

// Never destroyed: workers may print until the process ends.
std::mutex& destination_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<const LineDestination>& destination() {
  static auto* d = new std::shared_ptr<const LineDestination>;
  return *d;
}

}  // namespace

void set_line_destination(LineDestination d) {
  std::shared_ptr<const LineDestination> next;
  // An empty function leaves next null, and print_line takes a null pointer to mean standard
  // output.
  if (d) next = std::make_shared<const LineDestination>(std::move(d));
  std::lock_guard lock(destination_mutex());
  destination() = std::move(next);
}

void print_line(std::string_view text) {
  std::shared_ptr<const LineDestination> d;
  {
    std::lock_guard lock(destination_mutex());
    // Copying the shared pointer keeps this destination alive for the call below even if another
    // thread replaces it meanwhile. The call runs after the lock is released, so a destination may
    // itself call print_line without deadlocking.
    d = destination();
  }
  const std::string masked = mask_secrets(text);
  if (d) {
    (*d)(masked);
    return;
  }
  // Masking comes before console_text, so secrets are looked up before control characters are
  // replaced.
  console_writer().write(STDOUT_FILENO, console_text(masked) + "\n");
}

void print_error_line(std::string_view text) {
  console_writer().write(STDERR_FILENO, console_text(mask_secrets(text)) + "\n");
}

}  // namespace base
