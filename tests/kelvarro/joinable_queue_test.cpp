// The run's queues and counters under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kelvarro/counter.hpp"
#include "kelvarro/joinable_queue.hpp"

using namespace kelvarro;

TEST(JoinableQueue, JoinWaitsUntilEveryItemIsDone) {
  // Consumers block on get() forever, as the run's worker threads do; detached,
  // they end with the process, so what they use must outlive the test.
  static auto& q = *new JoinableQueue<int>;  // never destroyed under the blocked threads
  static std::atomic<long> sum{0};
  static std::atomic<int> done{0};
  q.join();  // nothing put: returns at once
  constexpr int kItems = 2000;
  for (int w = 0; w < 4; ++w) {
    std::thread([] {
      for (;;) {
        int v = *q.get();
        sum += v;
        ++done;
        q.task_done();
      }
    }).detach();
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([&, p] {
      for (int i = p; i < kItems; i += 3) q.put(i);
    });
  for (auto& t : producers) t.join();
  q.join();
  EXPECT_EQ(done.load(), kItems);
  EXPECT_EQ(sum.load(), long(kItems) * (kItems - 1) / 2);
  EXPECT_EQ(q.unfinished(), 0u);
}

TEST(JoinableQueue, FirstInFirstOut) {
  JoinableQueue<std::string> q;
  for (const char* s : {"a", "b", "c"}) q.put(s);
  EXPECT_EQ(q.get(), "a");
  EXPECT_EQ(q.get(), "b");
  EXPECT_EQ(q.unfinished(), 3u);  // taken is not done
  q.task_done();
  q.task_done();
  q.task_done();
  EXPECT_THROW(q.task_done(), std::logic_error);
}

TEST(Counter, AtomicAdditionsAndFirstCountedOrderOnTies) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c.add("shared");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.get("shared"), 4000);
  EXPECT_EQ(c.get("never"), 0);

  Counter e;
  e.add("first twice");
  e.add("three times");
  e.add("second twice");
  e.add("three times");
  e.add("second twice");
  e.add("first twice");
  e.add("three times");
  e.add("ap count", 0);
  auto order = e.most_common();
  std::vector<std::string> keys;
  for (auto& [k, n] : order) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"three times", "first twice", "second twice", "ap count"}));
}

TEST(JoinableQueue, CloseLetsConsumersTakeWhatIsLeftThenEndsThem) {
  JoinableQueue<int> q;
  std::atomic<int> taken{0};
  {
    std::vector<std::jthread> consumers;
    for (int w = 0; w < 3; ++w)
      consumers.emplace_back([&] {
        while (auto v = q.get()) {
          taken += *v;
          q.task_done();
        }
      });
    for (int i = 1; i <= 100; ++i) q.put(i);
    q.close();
  }  // joined: every consumer saw the closed, empty queue
  EXPECT_EQ(taken.load(), 5050);
  EXPECT_EQ(q.unfinished(), 0u);
  EXPECT_EQ(q.get(), std::nullopt);
  EXPECT_THROW(q.put(1), std::logic_error);
}
