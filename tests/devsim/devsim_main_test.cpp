// The lab program: ready line and file once every device listens, an orderly stop on
// SIGTERM, state kept in the state folder, and one clear line for each kind of bad
// start (bad fleet file, port in use, bad usage).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/test_support.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/socket.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace devsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path program() { return testsupport::kelvarro_binary().parent_path() / "kelvarro-devsim"; }

// Fixed ports (the program reads them from the file) on addresses of the test's own,
// since ctest may run these tests side by side.
std::string fleet(const std::string& ap_address, const std::string& wlc_address) {
  return R"({"devices": [
  {"name": "p-ap", "kind": "vorsk", "address": ")" + ap_address + R"(", "telnet": 42311, "ssh": 42312,
   "model": "OVN-V2210I-E", "password": "pw", "enable_password": "en"},
  {"name": "p-wlc", "kind": "gen2", "address": ")" + wlc_address + R"(", "telnet": 42313, "ssh": false}
]})";
}

// The program running in the background, stopped with SIGTERM (or, should it hang,
// SIGKILL) by its PID.
class RunningLab {
 public:
  explicit RunningLab(const std::vector<std::string>& args) {
    if (!std::filesystem::exists(program())) throw std::runtime_error("build kelvarro-devsim first");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<std::string> all{program().string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = Socket(out[0]);  // a pipe end; Socket only closes it
  }
  ~RunningLab() {
    if (pid_ > 0) stop();
  }

  // Standard output up to the first line end, or what came within `limit`.
  std::string first_line(std::chrono::milliseconds limit) {
    std::string text;
    auto deadline = Clock::now() + limit;
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{out_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(out_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // The exit status after SIGTERM; -1 when it had to be killed.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  Socket out_;
};

TEST(DevsimProgram, ServesTheFleetUntilSigterm) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "fleet.json", fleet("127.77.4.1", "127.77.4.2"));
  RunningLab lab({"--fleet", (dir / "fleet.json").string(), "--state", (dir / "state").string(), "--ready-file",
                  (dir / "ready").string()});
  ASSERT_EQ(lab.first_line(30s), "ready: 2 devices listening\n");
  EXPECT_EQ(testsupport::read_file(dir / "ready"), "ready: 2 devices listening\n");
  {
    SshShellClient ssh("127.77.4.1", 42312);
    ASSERT_TRUE(ssh.login("admin", "pw"));
    ssh.open_shell();
    ssh.read_until("p-ap>");
    ssh.send("show version\r");
    EXPECT_NE(ssh.read_until("p-ap>").find("OVN-V2210I-E"), std::string::npos);
  }
  RawTelnetClient telnet("127.77.4.2", 42313);
  telnet.read_until("Username: ");
  EXPECT_EQ(lab.stop(), 0);
  EXPECT_TRUE(telnet.closed_within(5s));
  EXPECT_TRUE(std::filesystem::exists(dir / "state" / "hostkeys" / "p-ap.key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "hostkeys" / "p-wlc.key"));  // no SSH service
  EXPECT_NE(testsupport::read_file(dir / "state" / "transcripts" / "p-ap.jsonl").find("show version"),
            std::string::npos);
}

TEST(DevsimProgram, RotatesAHostKeyWhenAsked) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "fleet.json", fleet("127.77.4.3", "127.77.4.4"));
  std::vector<std::string> args{"--fleet", (dir / "fleet.json").string(), "--state", (dir / "state").string()};
  std::string first_key;
  {
    RunningLab lab(args);
    ASSERT_EQ(lab.first_line(30s), "ready: 2 devices listening\n");
    first_key = SshShellClient("127.77.4.3", 42312).server_key();
  }
  args.insert(args.end(), {"--rotate-host-key", "p-ap"});
  RunningLab lab(args);
  ASSERT_EQ(lab.first_line(30s), "ready: 2 devices listening\n");
  std::string second_key = SshShellClient("127.77.4.3", 42312).server_key();
  EXPECT_TRUE(second_key.starts_with("ssh-ed25519 "));
  EXPECT_NE(second_key, first_key);
}

TEST(DevsimProgram, BadStartsSayWhatIsWrongOnOneLine) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "bad.json", R"({"devices": [{"name": "x", "kind": "toaster", "address": "127.77.4.5"}]})");
  testsupport::write_file(dir / "fleet.json", fleet("127.77.4.6", "127.77.4.7"));
  // Holds the port that the fleet's second device wants.
  std::uint16_t unused;
  Socket holder = listen_tcp("holder", "127.77.4.7", 42313, unused);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"unknown kind", {"--fleet", (dir / "bad.json").string(), "--state", (dir / "s").string()}, 1,
       {"bad.json", "devices[0].kind", "toaster"}},
      {"missing file", {"--fleet", (dir / "none.json").string(), "--state", (dir / "s").string()}, 1, {"none.json"}},
      {"port in use", {"--fleet", (dir / "fleet.json").string(), "--state", (dir / "s").string()}, 1,
       {"p-wlc", "127.77.4.7:42313", "in use"}},
      {"no state folder", {"--fleet", (dir / "fleet.json").string()}, 2, {"--state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = testsupport::run_process(argv, dir.path(), "", 30s);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, "");
    std::string first = result.err.substr(0, result.err.find('\n'));
    for (const auto& m : c.mentions) EXPECT_NE(first.find(m), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace devsim
