// The console writer and the console lines: a line written while a status line is
// shown clears it, appears whole and brings it back below; nothing is interleaved when
// many threads write at once; and the process-wide switch sends console lines
// elsewhere while errors stay on standard error.
#include "base/console_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base/secret_mask.hpp"
#include "base/unique_fd.hpp"

namespace {

using base::ConsoleWriter;

// A pipe standing for a terminal; a thread keeps reading it, so writers never block on
// a full pipe. text() closes the writing end and returns everything written.
class Terminal {
 public:
  Terminal() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(read_end_.get(), buf, sizeof buf)) > 0;) text_.append(buf, std::size_t(n));
    });
  }
  ~Terminal() { text(); }
  int fd() const { return write_end_.get(); }
  std::string text() {
    write_end_.reset();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  base::UniqueFd read_end_, write_end_;
  std::thread reader_;
  std::string text_;
};

const std::string kClear = "\r\x1b[K";

TEST(ConsoleWriter, ALineClearsTheStatusLineAndRedrawsItAfter) {
  // Output and status on one terminal, as when standard output and error are both it.
  Terminal tty;
  ConsoleWriter w;
  w.write(tty.fd(), "before\n");
  w.show_status(tty.fd(), "APs 1/4");
  w.show_status(tty.fd(), "APs 2/4");
  w.write(tty.fd(), "ApList: ap-1\n");
  w.clear_status();
  w.write(tty.fd(), "after\n");
  EXPECT_EQ(tty.text(), "before\n"
                        "\rAPs 1/4\x1b[K"
                        "\rAPs 2/4\x1b[K" +
                            kClear + "ApList: ap-1\n" + "\rAPs 2/4\x1b[K" + kClear + "after\n");
}

TEST(ConsoleWriter, ClearingAndRedrawingGoToTheStatusLinesDescriptor) {
  Terminal out, err;
  ConsoleWriter w;
  w.show_status(err.fd(), "controllers 0/1 (1 running)");
  w.write(out.fd(), "* Poller enable : True\n");
  w.write(err.fd(), "ERROR: broken\n");
  w.clear_status();
  w.clear_status();  // nothing shown: writes nothing
  EXPECT_EQ(out.text(), "* Poller enable : True\n");
  const std::string status = "\rcontrollers 0/1 (1 running)\x1b[K";
  EXPECT_EQ(err.text(), status + kClear + status + kClear + "ERROR: broken\n" + status + kClear);
}

TEST(ConsoleWriter, LinesOfManyThreadsStayWholeAroundTheStatusLine) {
  constexpr int kThreads = 6, kLines = 200;
  Terminal tty;
  ConsoleWriter w;
  w.show_status(tty.fd(), "status 0");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) w.write(tty.fd(), "worker " + std::to_string(t) + " line " + std::string(300, 'x') + "\n");
    });
  std::thread status([&] {
    for (int i = 1; i <= kLines; ++i) w.show_status(tty.fd(), "status " + std::to_string(i));
  });
  for (auto& th : threads) th.join();
  status.join();
  w.clear_status();

  // Every line sits between a clearing and a redraw; nothing else is in between.
  const std::string text = tty.text();
  int lines = 0;
  for (std::size_t p = text.find("worker "); p != std::string::npos; p = text.find("worker ", p + 1)) {
    ++lines;
    ASSERT_GE(p, kClear.size());
    EXPECT_EQ(text.compare(p - kClear.size(), kClear.size(), kClear), 0) << text.substr(p - kClear.size(), 40);
    const auto end = text.find('\n', p);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - p, std::string("worker 0 line ").size() + 300) << text.substr(p, end - p);
    EXPECT_EQ(text.compare(end + 1, 8, "\rstatus "), 0) << text.substr(end + 1, 20);
  }
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_EQ(text.substr(text.size() - kClear.size()), kClear);
}

TEST(ConsoleLines, TheSwitchSendsLinesElsewhereAndErrorsStayOnStandardError) {
  base::clear_masked();
  base::add_masked(":s3cret@", ":****@");
  std::vector<std::string> taken;
  base::set_line_destination([&](std::string_view line) { taken.emplace_back(line); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  base::print_line("SSH to ApIp  127.0.0.9");
  base::print_line("copy ftp://u:s3cret@h/f");
  base::print_error_line("ERROR: at ftp://u:s3cret@h/f\x1b[2J");
  base::set_line_destination({});
  base::print_line("back\r\non the console");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  base::clear_masked();
  EXPECT_EQ(taken, (std::vector<std::string>{"SSH to ApIp  127.0.0.9", "copy ftp://u:****@h/f"}));
  EXPECT_EQ(out, "back\non the console\n");
  EXPECT_EQ(err, "ERROR: at ftp://u:****@h/f_[2J\n");
}

}  // namespace
