// The output limit's helpers; see output_limit.hpp.
#include "marrik/output_limit.hpp"

#include <algorithm>

namespace marrik {
namespace {
std::string mebibytes(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB);
  // Only limits set in code (tests) are not whole MiB; the setting always is.
  return std::to_string(double(bytes) / double(kMiB));
}
}  // namespace

void make_reply_room(std::string& text, std::size_t adding, std::size_t limit) {
  const std::size_t needed = text.size() + adding;
  if (limit == 0 || needed <= text.capacity() || needed < kReplyReserveAt) return;
  text.reserve(std::max(needed, limit + limit / 8 + (std::size_t(64) << 10)));
}

OutputLimitExceeded::OutputLimitExceeded(std::size_t limit, std::string_view command, std::string kept,
                                         std::string device, std::string transport)
    : DeviceError("Output limit exceeded (" + mebibytes(limit) + " MiB)" +
                      (command.empty() ? std::string(" while waiting for a prompt") : ": " + std::string(command)),
                  std::move(device), std::move(transport)),
      limit_(limit),
      kept_(std::move(kept)) {}

}  // namespace marrik
