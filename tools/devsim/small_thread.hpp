// A joinable thread with a stack of a chosen size. The lab serves each connection on
// its own thread and may hold a thousand of them at once; the default 8 MiB stacks
// would reserve gigabytes of address space for nothing. Threads start with the
// process's asynchronous signals blocked, so SIGPIPE from a vanished client only
// fails the write and SIGINT/SIGTERM reach the thread that waits for them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace devsim {

class SmallThread {
 public:
  SmallThread() noexcept = default;
  // Throws std::system_error when the thread cannot be created (out of memory or of
  // the thread limit); `body` must not throw.
  SmallThread(std::size_t stack_size, std::function<void()> body);
  ~SmallThread() { join(); }
  SmallThread(SmallThread&& other) noexcept;
  SmallThread& operator=(SmallThread&& other) noexcept;
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;

  bool joinable() const noexcept { return started_; }
  void join() noexcept;
  pthread_t native_handle() const noexcept { return thread_; }

 private:
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace devsim
