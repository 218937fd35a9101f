// What a run leaves on disk is for its owner and group only, whatever the umask it was
// started with, and the process that holds the passwords writes no core file. Two runs
// of the built program under umask 0000 with every writer on (documents by the day and
// by time stamp, the flash and certificate reports, the MD5 database and its backup, the
// run report, the log); each stops at the password prompt, where the test reads the
// process's limits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/site.hpp"

using namespace e2e;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// The program started under umask 0000 with its standard input a pipe the test writes
// the prompts' answers to, and its standard output and error one pipe the test reads.
class PromptedRun {
 public:
  PromptedRun(const Site& site, std::vector<std::string> extra) {
    std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setsid();  // no controlling terminal: the password prompt reads standard input
      umask(0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir(site.dir.path().c_str()) != 0) _exit(127);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  PromptedRun(const PromptedRun&) = delete;
  PromptedRun& operator=(const PromptedRun&) = delete;
  ~PromptedRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  // Reads the output until it holds `text`; false at its end or at the limit.
  bool read_until(const std::string& text, milliseconds limit = seconds(60)) {
    const auto until = steady_clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (out_ < 0 || steady_clock::now() >= until) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n > 0) {
        output.append(buf, std::size_t(n));
      } else {
        close(out_);
        out_ = -1;
      }
    }
    return true;
  }

  // The soft and hard "Max core file size" of the running process, as /proc shows them.
  std::string core_limits() const {
    std::istringstream limits(testsupport::read_file("/proc/" + std::to_string(pid_) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
      const std::string key = "Max core file size";
      if (line.rfind(key, 0) != 0) continue;
      std::istringstream words(line.substr(key.size()));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
    return "not listed";
  }

  void answer(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write failed");
    close(in_);
    in_ = -1;
  }

  // Reads the rest of the output and waits for the end: the exit status, or none when
  // the program was killed or had not ended within the limit.
  std::optional<int> wait(milliseconds limit = seconds(240)) {
    const auto until = steady_clock::now() + limit;
    read_until("\x01never", limit);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      if (steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// A run that asks for the controller's password: checked while it waits at the prompt,
// then answered and run to its end.
void run_with_prompt(const Site& site, const std::vector<std::string>& extra) {
  PromptedRun run(site, extra);
  ASSERT_TRUE(run.read_until("Please specify the WLC password (WLC-a): ")) << run.output;
  EXPECT_EQ(run.core_limits(), "0 0");
  run.answer("lab-pass");
  EXPECT_EQ(run.wait(), 0) << run.output;
}

std::string octal(fs::perms p) {
  std::ostringstream s;
  s << std::oct << unsigned(p & fs::perms::mask);
  return s.str();
}

}  // namespace

TEST(FileModes, EverythingARunWritesIsOwnerAndGroupOnlyUnderAnOpenUmaskAndCoreDumpsAreOff) {
  Site site;
  site.start(R"({"devices": [{"name": "wlc-m", "kind": "gen1", "address": "127.93.1.1"},
    )" + ap_devices("127.93.2", "wlc-m") + "]}");
  const std::string general =
      "wlc_type = 1\nap_mode = ssh\nap_fs_check = yes\nap_fs_recover = yes\nap_cert_check = yes\n"
      "wlc_user = admin\nwlc_enable = lab-pass\nap_user = admin\nap_pasw = lab-pass\nap_enable = lab-pass\n";
  const std::string controller = "[WLC-a]\nipaddr = 127.93.1.1\nmode = ssh\n";

  // Day files; the database is learned.
  site.settings(general, controller);
  run_with_prompt(site, {"--report", "run.json"});
  const fs::path db = site.dir / "ap_md5_db.json";
  ASSERT_TRUE(fs::exists(db));
  // A database as an older version left it, readable by all: its backup must not be.
  fs::permissions(db, fs::perms(0644));

  // Documents written aside and renamed, the database saved over with a backup, the
  // run report replaced, the day's log appended to.
  site.settings(general + "file_timestamp = yes\n", controller);
  run_with_prompt(site, {"--report", "run.json"});

  // Every file the runs wrote, by what it is; the lab's state, the test's own settings
  // and command lists, and the lock files, which hold no data, apart.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"controller document", "wlc_wlc-m"}, {"Vorsk document", "vorsk_wlc-m-v"},
      {"Tillo document", "tillo_wlc-m-t"},  {"flash report", "_ap_fs.csv"},
      {"MD5 report", "_ap_md5.csv"},        {"certificate report", "_ap_cert_check.csv"},
      {"MD5 JSON report", "_md5.json"},     {"MD5 database", "ap_md5_db.json"},
      {"its backup", "ap_md5_db.json.bkp"}, {"run report", "run.json"},
      {"log", "_kelvarro.log"}};
  std::map<std::string, int> seen;
  std::set<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(site.dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), site.dir.path()).string();
    const fs::file_status st = fs::symlink_status(it->path());
    if (name == "lab") {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(st)) {
      folders.insert(name);
      EXPECT_EQ(octal(st.permissions()), "750") << name;
      continue;
    }
    const std::string file = it->path().filename().string();
    if (name == "config.ini" || file.starts_with("cmdlist_")) continue;
    if (file.ends_with(".lock")) {
      // Left at 0666 less the umask, which shows the runs had none.
      EXPECT_EQ(octal(st.permissions()), "666") << name;
      continue;
    }
    EXPECT_TRUE(fs::is_regular_file(st)) << name;
    EXPECT_EQ(file.find(".tmp"), std::string::npos) << name;
    // The known hosts are the owner's alone; everything else is the owner's to write
    // and the group's to read.
    EXPECT_EQ(octal(st.permissions()), file == "known_hosts" ? "600" : "640") << name;
    for (const auto& [kind, part] : kinds)
      if (file.find(part) != std::string::npos && (part != "ap_md5_db.json" || file == part)) ++seen[kind];
  }
  for (const auto& [kind, part] : kinds) EXPECT_GT(seen[kind], 0) << "no " << kind << " (" << part << ")";
  // Documents of both runs: by the day, then by time stamp.
  EXPECT_EQ(seen["Vorsk document"], 2);
  EXPECT_TRUE(folders.count("logs")) << testing::PrintToString(folders);
  EXPECT_EQ(folders.size(), 5u) << testing::PrintToString(folders);  // logs, data and the day's three levels
}
