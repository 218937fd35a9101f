// Whole transfers over real pipes, sockets and files: a write far larger than a pipe
// holds arrives whole at a reader, failures come back as their errno (a pipe or socket
// without a reader gives EPIPE, and the socket form raises no SIGPIPE), a write that a
// signal interrupts while it waits on a full pipe still delivers every byte, and the
// positional forms leave the descriptor's position alone.
#include "base/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"
#include "support/test_support.hpp"

namespace {

using base::UniqueFd;
using namespace std::chrono_literals;

struct Pipe {
  UniqueFd read_end, write_end;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // As small as the system allows, so a modest text is many times what it holds.
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  std::size_t capacity() const { return std::size_t(::fcntl(write_end.get(), F_GETPIPE_SZ)); }
};

// Bytes that differ from one position to the next, so a lost or repeated piece shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Sets a signal's disposition for one scope.
class SignalAction {
 public:
  SignalAction(int sig, const struct sigaction& action) : sig_(sig) { ::sigaction(sig, &action, &old_); }
  ~SignalAction() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_{};
};

struct sigaction plain(void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  return sa;
}

TEST(FdIo, WriteLargerThanThePipeArrivesWholeAtItsReader) {
  Pipe pipe;
  const std::string text = pattern(64 * pipe.capacity() + 123);
  std::string received;
  int read_error = -1;
  std::thread reader([&] { read_error = base::read_all(pipe.read_end.get(), received); });
  const base::WriteResult put = base::write_all(pipe.write_end.get(), text);
  pipe.write_end.reset();  // the reader's end of file
  reader.join();
  EXPECT_TRUE(put.complete);
  EXPECT_EQ(put.written, text.size());
  EXPECT_EQ(read_error, 0);
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(FdIo, FailuresComeBackAsTheirErrno) {
  {
    const SignalAction ignore(SIGPIPE, plain(SIG_IGN));
    Pipe pipe;
    pipe.read_end.reset();
    const base::WriteResult put = base::write_all(pipe.write_end.get(), "lost");
    EXPECT_FALSE(put);
    EXPECT_EQ(put.error, EPIPE);
    EXPECT_EQ(put.written, 0u);
  }
  {
    // SIGPIPE at its default would end this program: the socket form must not raise it.
    const SignalAction fatal(SIGPIPE, plain(SIG_DFL));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd ours(fds[0]);
    ::close(fds[1]);
    const base::WriteResult put = base::send_all(ours.get(), "lost");
    EXPECT_FALSE(put);
    EXPECT_EQ(put.error, EPIPE);
  }
  {
    testsupport::TempDir dir;
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string out = "kept";
    EXPECT_EQ(base::read_all(folder.get(), out), EISDIR);
    EXPECT_EQ(out, "kept");
  }
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Whether thread `tid` of this process is waiting inside write() (its /proc entry names
// the system call it is blocked in; "running" otherwise).
bool blocked_in_write(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_write;
}

// Polls `done` every millisecond, for a few seconds at the most.
template <typename Done>
bool wait_for(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FdIo, WriteInterruptedBySignalsStillDeliversEveryByte) {
  // Without SA_RESTART, a signal makes a write that is waiting on a full pipe return:
  // with the bytes it had written, or with EINTR when it had written none.
  struct sigaction sa = plain(count_interruption);
  sa.sa_flags = 0;
  const SignalAction handler(SIGUSR1, sa);
  interruptions = 0;

  Pipe pipe;
  const std::string text = pattern(16 * pipe.capacity());
  std::atomic<pid_t> writer_tid{0};
  base::WriteResult put;
  std::thread writer([&] {
    writer_tid = pid_t(::syscall(SYS_gettid));
    put = base::write_all(pipe.write_end.get(), text);
  });
  ASSERT_TRUE(wait_for([&] { return writer_tid.load() != 0; }));

  // Nobody reads yet, so each write call blocks once the pipe is full. The first signal
  // may end a call that had written part of its bytes; every later one ends a call that
  // started on a full pipe and so had written nothing: that call returns EINTR.
  bool all_sent = true;
  for (int round = 1; round <= 3 && all_sent; ++round) {
    all_sent = wait_for([&] { return blocked_in_write(writer_tid); });
    if (!all_sent) break;
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    all_sent = wait_for([&] { return interruptions.load() == round; });
  }
  int queued = 0;
  ::ioctl(pipe.read_end.get(), FIONREAD, &queued);
  EXPECT_EQ(std::size_t(queued), pipe.capacity()) << "the writer stopped before the pipe was full";

  std::string received;
  int read_error = -1;
  std::thread reader([&] { read_error = base::read_all(pipe.read_end.get(), received); });
  writer.join();
  pipe.write_end.reset();
  reader.join();

  EXPECT_TRUE(all_sent) << "the writer was never seen blocked in write, or the signal was not taken";
  EXPECT_EQ(interruptions.load(), 3);
  EXPECT_TRUE(put.complete) << "stopped after " << put.written << " bytes, errno " << put.error;
  EXPECT_EQ(read_error, 0);
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(FdIo, PositionalTransfersLeaveThePositionAlone) {
  testsupport::TempDir dir;
  const auto path = dir / "file";
  testsupport::write_file(path, "0123456789");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);

  EXPECT_TRUE(base::write_all_at(fd.get(), 8, "abcd"));  // past the old end: the file grows
  std::string out = "old";
  EXPECT_EQ(base::read_all_at(fd.get(), 6, 100, out), 0);
  EXPECT_EQ(out, "67abcd");  // fewer than asked: the file ended first
  EXPECT_EQ(base::read_all_at(fd.get(), 50, 4, out), 0);
  EXPECT_EQ(out, "");

  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 2);
  out.clear();
  EXPECT_EQ(base::read_all(fd.get(), out), 0);  // from the position on
  EXPECT_EQ(out, "234567abcd");
}

}  // namespace
