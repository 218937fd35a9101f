// Test helpers; see test_support.hpp.
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

// Gives tests temporary folders bound to an object's lifetime, whole-file reads and writes, and a
// runner for child processes. The runner feeds standard input and collects both outputs in one
// poll loop, until both outputs close or the time limit passes, then reaps the child. Setup
// failures are thrown as std::runtime_error, while a missing replacement text is reported as a
// test failure.
TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("kelvarro-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // Returns false for a name that already exists, so a folder is taken only by the call that
    // created it; otherwise another random name is tried.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + p.string());
  f << content;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Records the failure but carries on, so the next line must handle npos itself: replace would
  // throw for it.
  EXPECT_NE(at, std::string::npos) << "not in the text: " << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const std::string& stdin_text, std::chrono::milliseconds limit) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends, while the dup2 copies on 0, 1 and 2 stay
  // open. Otherwise the child would hold its own stdin's write end and never see its end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a child that closed its input now fails with EPIPE instead of ending the test
  // program.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (stdin_text.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A closed output is -1 here, which poll skips, so the slots keep their positions.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int n = poll(fds, in[1] >= 0 ? 3 : 2, int(std::min<long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    char buf[4096];
    int* fdp[2] = {&out[0], &err[0]};
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer is gone may report only POLLHUP; the read then returns 0 and closes
      // it.
      if (*fdp[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t r = read(*fdp[i], buf, sizeof buf);
        if (r > 0) {
          (i == 0 ? result.out : result.err).append(buf, std::size_t(r));
        } else if (r == 0 || errno != EINTR) {
          close(*fdp[i]);
          *fdp[i] = -1;
          (i == 0 ? out_open : err_open) = false;
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], stdin_text.data() + written, stdin_text.size() - written);
      if (w > 0) written += std::size_t(w);
      // Closing after the last byte gives the child its end of input.
      if (w < 0 || written == stdin_text.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A timed-out run keeps -1 even if the child exited by itself just before the kill.
  if (!result.timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::filesystem::path kelvarro_binary() { return KELVARRO_BINARY; }
std::filesystem::path test_data_dir() { return KELVARRO_TEST_DATA; }
std::filesystem::path source_resources_dir() { return KELVARRO_SOURCE_RESOURCES; }

}  // namespace testsupport
