// The stop-signal watcher; see stop_signals.hpp.
#include "kelvarro/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kelvarro {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process the way the signal's default action does, so the parent sees
// "killed by SIGINT/SIGTERM" as it would have without us.
[[noreturn]] void end_by(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the default action was somehow not to end
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

StopSignals::~StopSignals() {
  watcher_.request_stop();
  watcher_.join();
}

void StopSignals::arm(std::function<void()> on_stop) {
  std::lock_guard lock(mutex_);
  on_stop_ = std::move(on_stop);
}

void StopSignals::watch(std::stop_token stop) {
  const sigset_t set = stop_set();
  // Short waits, so that the destructor never waits long for this thread.
  const timespec slice{0, 100'000'000};
  while (!stop.stop_requested()) {
    const int sig = ::sigtimedwait(&set, nullptr, &slice);
    if (sig < 0) continue;  // EAGAIN at the end of a slice, or EINTR
    // Under the lock, so that once arm() has replaced the action the old one is not
    // running and whatever it refers to may go.
    std::lock_guard lock(mutex_);
    if (!on_stop_ || stopping_) end_by(sig);
    stopping_ = true;
    on_stop_();
  }
}

}  // namespace kelvarro
