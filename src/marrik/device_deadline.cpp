// The per-thread device deadline; see device_deadline.hpp.
#include "marrik/device_deadline.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace marrik {
namespace {

thread_local std::optional<DeviceDeadline::Clock::time_point> thread_deadline;
thread_local bool thread_in_scope = false;
std::atomic<bool> run_interrupted{false};
std::atomic<bool> waits_sliced{false};

// Short enough that the operator sees the run stop at once, long enough that an idle
// wait costs next to nothing.
constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

DeadlinePassed::DeadlinePassed()
    : SessionError(DeviceDeadline::interrupted() ? "run interrupted" : "device deadline passed") {}

DeviceDeadline::DeviceDeadline(std::optional<std::chrono::milliseconds> within)
    : previous_(thread_deadline), previous_in_scope_(thread_in_scope) {
  thread_in_scope = true;
  if (within && within->count() > 0)
    thread_deadline = Clock::now() + *within;
  else
    thread_deadline.reset();
}

DeviceDeadline::~DeviceDeadline() {
  thread_deadline = previous_;
  thread_in_scope = previous_in_scope_;
}

std::optional<DeviceDeadline::Clock::time_point> DeviceDeadline::current() {
  // The clock's epoch rather than the least time point: waits subtract the time now
  // from a deadline, which must not overflow.
  if (thread_in_scope && interrupted()) return Clock::time_point{};
  return thread_deadline;
}

bool DeviceDeadline::passed() {
  const auto d = current();
  return d && Clock::now() >= *d;
}

std::optional<DeviceDeadline::Clock::time_point> DeviceDeadline::earliest(std::optional<Clock::time_point> own) {
  const auto d = current();
  if (!d) return own;
  if (!own || *d < *own) return d;
  return own;
}

void DeviceDeadline::sleep_for(std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  for (auto now = Clock::now(); now < until && !passed(); now = Clock::now()) {
    auto wake = until;
    if (const auto d = current()) wake = std::min(wake, *d);
    if (const auto s = slice(now)) wake = std::min(wake, *s);
    std::this_thread::sleep_until(wake);
  }
}

void DeviceDeadline::interrupt() { run_interrupted.store(true); }

bool DeviceDeadline::interrupted() { return run_interrupted.load(); }

void DeviceDeadline::set_interruptible(bool on) { waits_sliced.store(on); }

std::optional<DeviceDeadline::Clock::time_point> DeviceDeadline::slice(Clock::time_point now) {
  if (!thread_in_scope || !waits_sliced.load()) return std::nullopt;
  return now + kSlice;
}

}  // namespace marrik
