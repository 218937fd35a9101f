// The deadline of the device a thread is working on. A worker opens a DeviceDeadline
// scope around all its work on one device; every wait of the transports on that
// thread (connect, prompt waits, receives, sends) ends by then, whatever its own limit,
// and fails with DeadlinePassed. So one device that falls silent, or keeps talking
// without ever showing its prompt, costs at most its deadline. A scope belongs to the
// thread that opened it; sessions belong to one thread as well, so no lock is needed.
#pragma once

#include <chrono>
#include <optional>

#include "marrik/session_error.hpp"

namespace marrik {

// The device's deadline passed while a session was waiting on it.
class DeadlinePassed : public SessionError {
 public:
  DeadlinePassed() : SessionError("device deadline passed") {}
};

class DeviceDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  // No limit (absent or zero) leaves the thread without a deadline.
  explicit DeviceDeadline(std::optional<std::chrono::milliseconds> within);
  ~DeviceDeadline();
  DeviceDeadline(const DeviceDeadline&) = delete;
  DeviceDeadline& operator=(const DeviceDeadline&) = delete;

  // The calling thread's deadline, if it has one.
  static std::optional<Clock::time_point> current();
  // Whether the calling thread's deadline has passed.
  static bool passed();
  // The earlier of a wait's own deadline and the thread's.
  static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> own);

 private:
  std::optional<Clock::time_point> previous_;
};

}  // namespace marrik
