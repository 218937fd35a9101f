// The per-thread device deadline; see device_deadline.hpp.
#include "marrik/device_deadline.hpp"

namespace marrik {
namespace {
thread_local std::optional<DeviceDeadline::Clock::time_point> thread_deadline;
}

DeviceDeadline::DeviceDeadline(std::optional<std::chrono::milliseconds> within) : previous_(thread_deadline) {
  if (within && within->count() > 0)
    thread_deadline = Clock::now() + *within;
  else
    thread_deadline.reset();
}

DeviceDeadline::~DeviceDeadline() { thread_deadline = previous_; }

std::optional<DeviceDeadline::Clock::time_point> DeviceDeadline::current() { return thread_deadline; }

bool DeviceDeadline::passed() { return thread_deadline && Clock::now() >= *thread_deadline; }

std::optional<DeviceDeadline::Clock::time_point> DeviceDeadline::earliest(std::optional<Clock::time_point> own) {
  if (!thread_deadline) return own;
  if (!own || *thread_deadline < *own) return thread_deadline;
  return own;
}

}  // namespace marrik
