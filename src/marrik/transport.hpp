// Transport: what a device session needs from a connection, and nothing more — bytes
// out, bytes in within a deadline, close. The Telnet client and the SSH shell channel
// implement it, and tests use a scripted stand-in, so the reading rules above it
// (prompt waits, chunk dialogues, time limits, UTF-8) are written once, in Channel.
// Every receive also ends at the calling thread's device deadline (DeadlinePassed).
// A transport belongs to the one thread that opened it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "marrik/device_error.hpp"

namespace marrik {

class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  struct Received {
    enum class Status { data, expired, ended };
    Status status = Status::data;
    std::string bytes;  // data only; may be empty when only protocol bytes arrived
  };

  virtual ~Transport() = default;

  // Sends the bytes of text (the transport escapes what its protocol needs escaped).
  virtual void send(std::string_view text) = 0;
  // Waits until data arrives (at most max_bytes are returned), the deadline passes
  // (expired; no deadline waits without end) or the peer has ended the connection. The
  // channel folds the device's deadline into the one it passes.
  virtual Received receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) = 0;
  // The peer ended the connection, or close() was called.
  virtual bool closed() const = 0;
  virtual void close() noexcept = 0;
  // "telnet" or "ssh": the transport named in errors.
  virtual std::string name() const = 0;
  // The peer as "address:port", for messages.
  virtual std::string peer() const = 0;
  // A short description of the connection's state for debug lines.
  virtual std::string describe() const = 0;
  // Throws the transport's own kind of DeviceError for a wait on a connection that has
  // ended with nothing left to read.
  [[noreturn]] virtual void throw_ended() const = 0;
  // Throws the transport's own kind of DeviceError for a chunk receive that waited its
  // whole limit without data.
  [[noreturn]] virtual void throw_timeout(std::chrono::milliseconds limit) const = 0;
  // The clock of the transport's waits; a scripted transport keeps its own.
  virtual Clock::time_point now() const { return Clock::now(); }
};

}  // namespace marrik
