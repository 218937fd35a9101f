// Threads with small stacks and blocked signals; see small_thread.hpp.
#include "tools/devsim/small_thread.hpp"

#include <signal.h>

#include <memory>
#include <system_error>
#include <utility>

namespace devsim {

namespace {

void* run_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Blocks every signal a thread may receive asynchronously; faults (SIGSEGV and the
// like) stay deliverable so a bug still crashes loudly instead of hanging.
sigset_t lab_thread_mask() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&set, sig);
  return set;
}

}  // namespace

SmallThread::SmallThread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  auto heap_body = std::make_unique<std::function<void()>>(std::move(body));

  // A new thread inherits the creator's mask; block, create, restore.
  sigset_t blocked = lab_thread_mask(), previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int rc = pthread_create(&thread_, &attr, run_body, heap_body.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  heap_body.release();  // the thread owns it now
  started_ = true;
}

SmallThread::SmallThread(SmallThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

SmallThread& SmallThread::operator=(SmallThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

void SmallThread::join() noexcept {
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
}

}  // namespace devsim
