// The deadline of the device a thread is working on. A worker opens a DeviceDeadline
// scope around all its work on one device; every wait of the transports on that
// thread (connect, prompt waits, receives, sends) ends by then, whatever its own limit,
// and fails with DeadlinePassed. So one device that falls silent, or keeps talking
// without ever showing its prompt, costs at most its deadline. A scope belongs to the
// thread that opened it; sessions belong to one thread as well, so no lock is needed.
//
// A run that is stopped (the operator's SIGINT or SIGTERM) ends the work on every
// device at once, the same way: interrupt() makes the deadline of every open scope, on
// every thread, pass now, and DeadlinePassed then says "run interrupted". So that a
// long wait notices this promptly, a program that may be interrupted says so once
// (set_interruptible) and the channel then takes its waits in short slices.
#pragma once

#include <chrono>
#include <optional>

#include "marrik/session_error.hpp"

namespace marrik {

// The device's deadline passed while a session was waiting on it, or the run was
// interrupted (the text says which).
class DeadlinePassed : public SessionError {
 public:
  DeadlinePassed();
};

class DeviceDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  // No limit (absent or zero) leaves the thread without a deadline of its own; an
  // interrupt still ends the scope's waits.
  explicit DeviceDeadline(std::optional<std::chrono::milliseconds> within);
  ~DeviceDeadline();
  DeviceDeadline(const DeviceDeadline&) = delete;
  DeviceDeadline& operator=(const DeviceDeadline&) = delete;

  // The calling thread's deadline, if it has one; once the run is interrupted, a
  // moment long past for every thread inside a scope.
  static std::optional<Clock::time_point> current();
  // Whether the calling thread's deadline has passed.
  static bool passed();
  // The earlier of a wait's own deadline and the thread's.
  static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> own);

  // A pause on the calling thread that ends early when its deadline passes (or the run
  // is interrupted); the caller's next wait then reports that.
  static void sleep_for(std::chrono::milliseconds pause);

  // Process-wide, from any thread: ends every wait inside a scope, now and from now on.
  static void interrupt();
  static bool interrupted();
  // Whether waits inside scopes are taken in slices (see slice()); set once, by a
  // program that may be interrupted, before its workers start.
  static void set_interruptible(bool on);
  // The end of the next slice of a wait that starts at `now` on the calling thread, or
  // none when waits need no slicing (outside a scope, or nothing can interrupt).
  static std::optional<Clock::time_point> slice(Clock::time_point now);

 private:
  std::optional<Clock::time_point> previous_;
  bool previous_in_scope_;
};

}  // namespace marrik
