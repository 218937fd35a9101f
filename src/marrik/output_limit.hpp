// The most text one command's reply may hold. A device can send without end, or one
// line of hundreds of megabytes, and a reply stays in memory until its command
// completes; past the limit the command fails with what arrived up to the limit, so
// what one device can make the poller hold is bounded by it. The limit itself is the
// caller's (ConnectionPolicy::output_limit), carried by each session's Channel; here
// are the helpers that apply it. Pure functions and a value type: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "marrik/device_error.hpp"

namespace marrik {

// Makes room in a reply buffer for `adding` more bytes, under `limit` (0: none). A
// small reply grows as strings do. One that gets past kReplyReserveAt is given room
// once for the whole limit and a margin: growing by doubling would, near the limit,
// copy the reply into a larger buffer and hold it twice for that moment, in every
// session at once. Only the pages written take memory, so the room costs nothing
// until it is used. The margin covers what a wait reads past the limit, the escapes
// the reply may need and the start of the document put before it, so that the kept
// text can become the document in the same buffer.
inline constexpr std::size_t kReplyReserveAt = std::size_t(64) << 10;
void make_reply_room(std::string& text, std::size_t adding, std::size_t limit);

// A reply passed the output limit. what() is "Output limit exceeded ({n} MiB): {cmd}"
// ("... while waiting for a prompt" when no command is named, as in a login dialogue);
// kept() holds the reply up to the limit, for the caller to record. The session is left
// in the middle of the device's output and must be closed.
class OutputLimitExceeded : public DeviceError {
 public:
  OutputLimitExceeded(std::size_t limit, std::string_view command, std::string kept, std::string device,
                      std::string transport);
  std::size_t limit() const noexcept { return limit_; }
  const std::string& kept() const noexcept { return kept_; }
  // Moves the kept text out (it may be large).
  std::string take_kept() noexcept { return std::move(kept_); }

 private:
  std::size_t limit_;
  std::string kept_;
};

}  // namespace marrik
