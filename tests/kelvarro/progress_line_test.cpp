// The progress line's text (devices done, those being worked on, failures, times) and
// its drawing as the console writer's status line, which other lines clear and redraw.
#include "kelvarro/progress_line.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/console_writer.hpp"
#include "base/unique_fd.hpp"

namespace kelvarro {
namespace {

using std::chrono::seconds;

RunProgress progress(long controllers_done, long controllers_running, long aps_done, long aps_running, long failed,
                     std::optional<std::pair<std::string, double>> slowest = std::nullopt) {
  RunProgress p;
  p.controllers_done = controllers_done;
  p.controllers_running = controllers_running;
  p.aps_done = aps_done;
  p.aps_running = aps_running;
  p.failed = failed;
  p.slowest = std::move(slowest);
  return p;
}

TEST(ProgressText, DoneOfAllWithThoseRunning) {
  struct Case {
    RunProgress p;
    ProgressCounts counts;
    long elapsed;
    std::string text;
  };
  const Case cases[] = {
      {progress(0, 0, 0, 0, 0), {.controllers = 2, .aps_learned = 0}, 0,
       "controllers 0/2  APs 0/0  failed 0  00:00 elapsed"},
      {progress(1, 1, 10, 8, 2, std::make_pair(std::string("hall-3"), 41.7)), {.controllers = 2, .aps_learned = 40}, 20,
       "controllers 1/2 (1 running)  APs 10/40 (8 running)  failed 2  00:20 elapsed, ~01:00 left  slowest: hall-3 41 s"},
      // Every AP done: no estimate, and nothing running.
      {progress(2, 0, 40, 0, 0), {.controllers = 2, .aps_learned = 40}, 3725,
       "controllers 2/2  APs 40/40  failed 0  1:02:05 elapsed"},
      {progress(0, 3, 0, 1, 0), {.controllers = 3, .aps_learned = 5}, 61,
       "controllers 0/3 (3 running)  APs 0/5 (1 running)  failed 0  01:01 elapsed"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.p, c.counts, seconds(c.elapsed)), c.text);
}

// What the descriptor has to read within the time limit, up to and including `until`.
std::string read_until(int fd, const std::string& until, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  return got;
}

TEST(ProgressLine, IsTheStatusLineThatPrintedLinesClearAndRedraw) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::UniqueFd read_end(fds[0]), write_end(fds[1]);
  RunJournal journal;
  auto record = journal.open("ap-1", "127.0.0.1", "vorsk", "ssh", false);
  ProgressLine line(journal, [] { return ProgressCounts{.controllers = 0, .aps_learned = 3}; }, write_end.get());

  std::string got;
  read_until(read_end.get(), "\x1b[K", got);
  ASSERT_EQ(got.rfind("\rcontrollers 0/0  APs 0/3 (1 running)  failed 0  00:", 0), 0u) << got;
  got.clear();
  base::console_writer().write(write_end.get(), "SSH to ApIp  127.0.0.1\n");
  line.stop();
  write_end.reset();
  read_until(read_end.get(), "\n\n", got);  // to the end
  // Cleared, the line, drawn again (the thread's redraws may come before and after),
  // and cleared at the stop.
  EXPECT_NE(got.find("\r\x1b[KSSH to ApIp  127.0.0.1\n\rcontrollers 0/0  APs 0/3 (1 running)"), std::string::npos)
      << got;
  EXPECT_EQ(got.substr(got.size() - 4), "\r\x1b[K") << got;
}

}  // namespace
}  // namespace kelvarro
