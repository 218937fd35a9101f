// The built program as a child process of a test: its output read as it comes,
// signals sent to it, answers written to its prompts, and a bounded wait for its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/site.hpp"

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The program started as a child whose standard output the test reads, or whose
// reader has gone away, so that signals can be sent to it while it runs, and, when
// asked, whose standard input takes the answers to its prompts.
class Child {
 public:
  struct Options {
    bool reader_gone = false;               // standard output: a pipe nobody reads
    bool input_open = false;                // standard input: a pipe that stays open, empty
    std::optional<rlim_t> address_space{};  // RLIMIT_AS of the child
    std::optional<mode_t> umask{};          // the child's umask, in place of the test's
    bool errors_to_output = false;          // standard error: the output pipe, not stderr.txt
  };

  Child(const Site& site, std::vector<std::string> extra) : Child(site, std::move(extra), Options{}) {}
  Child(const Site& site, std::vector<std::string> extra, Options o) {
    std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int out[2], input[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (o.input_open && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string err_path = (site.dir / "stderr.txt").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setsid();
      // The test program ignores SIGPIPE; the program must meet it as a shell starts it.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (o.address_space) {
        const rlimit limit{*o.address_space, *o.address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      if (o.umask) ::umask(*o.umask);
      const int in = o.input_open ? input[0] : open("/dev/null", O_RDONLY);
      const int err = o.errors_to_output ? out[1] : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err, 2);
      if (chdir(site.dir.path().c_str()) != 0) _exit(127);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    if (o.input_open) {
      close(input[0]);
      in_ = input[1];
    }
    if (o.reader_gone)
      close(out[0]);
    else
      out_ = out[0];
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }

  // Reads the output until it holds `text`; false at the end of the output or the limit.
  bool read_until(const std::string& text, milliseconds limit = seconds(300)) {
    const auto until = steady_clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (out_ < 0 || steady_clock::now() >= until) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) {
        close(out_);
        out_ = -1;
      } else {
        output.append(buf, std::size_t(n));
      }
    }
    return true;
  }

  void signal(int sig) const { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Writes the line to the child's standard input (input_open) and closes it.
  void answer(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write failed");
    close(in_);
    in_ = -1;
  }

  // Reads the rest of the output and waits for the end: the wait status, or none when
  // the limit passed first (the child is then killed).
  std::optional<int> wait(milliseconds limit = seconds(300)) {
    const auto until = steady_clock::now() + limit;
    read_until("\x01never", limit);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(50));  // a poll interval, not a limit
    }
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

}  // namespace e2e
