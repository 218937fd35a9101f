// A worker process for the tests of distributed runs: `kelvarro --worker` in a working
// folder of its own, started by the test and ended by SIGTERM (stop) or SIGKILL (drop),
// and a bounded wait for what the test expects of it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/site_keys.hpp"
#include "support/test_support.hpp"

namespace e2e {

using namespace std::chrono_literals;

// Waits until `done` holds, within the limit.
template <typename Done>
bool wait_for(Done done, std::chrono::seconds limit = 120s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// `kelvarro --worker` in a working folder of its own, until stopped.
class Worker {
 public:
  // Serves with the settings `config` (written to the folder's config.ini).
  Worker(const std::filesystem::path& dir, const std::string& config, std::vector<std::string> extra = {"-d"})
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    testsupport::write_file(dir / "config.ini", with_site_keys(dir, config));
    ::chmod((dir / "config.ini").c_str(), 0600);
    std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", dir.string() + "/", "--worker"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM, then the exit status; -1 when it has not ended within the limit.
  int stop(std::chrono::seconds limit = 120s) {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // Whether its log says it serves, within the limit.
  bool serving(std::chrono::seconds limit = 60s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find("Worker: serving the sites") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string output() const { return testsupport::read_file(dir_ / "out.txt"); }
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "logs", ec)) text += testsupport::read_file(e.path());
    return text;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace e2e
