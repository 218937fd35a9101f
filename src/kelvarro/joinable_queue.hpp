// An unbounded first-in-first-out queue with task accounting: consumers take items
// (blocking while empty) and mark each one done; join() returns once every item
// ever put has been marked done. A queue can be closed once its producers are done:
// consumers then take what is left and, on the closed empty queue, get nothing, which
// ends their loops. Work moves between the run's threads only through queues of this
// kind; they are safe for many producers and consumers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvarro {

template <typename T>
class JoinableQueue {
 public:
  // Putting on a closed queue is a programming error: no consumer may be left to take it.
  void put(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) throw std::logic_error("put() on a closed queue");
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    not_empty_.notify_one();
  }

  // Blocks until an item is there; nothing once the queue is closed and empty.
  std::optional<T> get() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    std::optional<T> item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Marks one taken item done; calling it more often than items were put is a
  // programming error.
  void task_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unfinished_ == 0) throw std::logic_error("task_done() called too many times");
    if (--unfinished_ == 0) all_done_.notify_all();
  }

  // Blocks until every item put so far has been marked done.
  void join() {
    std::unique_lock<std::mutex> lock(mutex_);
    all_done_.wait(lock, [this] { return unfinished_ == 0; });
  }

  // Wakes every blocked consumer; items still queued are taken as before.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  std::size_t unfinished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unfinished_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable all_done_;
  std::deque<T> items_;
  std::size_t unfinished_ = 0;
  bool closed_ = false;
};

}  // namespace kelvarro
