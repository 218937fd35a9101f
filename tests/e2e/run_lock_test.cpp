// One run at a time per working folder: a run that finds the folder's lock held stops
// at start-up before any device is contacted, or waits for it when told to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "e2e/site.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// "hold" never finishes the output of "show tech", so a run polling it holds the
// folder until its device deadline; "free" is polled in a moment.
const char* kFleet = R"({"devices": [
  {"name": "hold", "kind": "vorsk", "address": "127.90.2.1", "model": "OVN-V2410E-A",
   "faults": {"endless_output": "show tech"}},
  {"name": "free", "kind": "vorsk", "address": "127.90.2.2", "model": "OVN-V2410E-A"}]})";

// A run in the background.
struct BackgroundRun {
  testsupport::ProcessResult result;
  std::atomic<bool> done{false};
  std::jthread thread;

  BackgroundRun(const Site& site, std::vector<std::string> extra) {
    thread = std::jthread([this, &site, extra] {
      std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      result = testsupport::run_process(argv, site.dir.path(), "", std::chrono::seconds(240));
      done = true;
    });
  }
  void wait() {
    if (thread.joinable()) thread.join();
  }
};

// Waits until a process other than this one holds the folder's lock and has written
// its id into it; returns the id, or "" when that did not happen in time.
std::string wait_for_holder(const fs::path& lock, const BackgroundRun& holder) {
  for (int i = 0; i < 2400 && !holder.done; ++i) {
    base::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      const std::string pid = base::strip(read_file(lock));
      if (!pid.empty()) return pid;
    }
    fd.reset();  // an flock of ours, if taken, goes with the descriptor
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

void write_settings(Site& site) {
  // The holder polls "hold" until its deadline; a second settings file names "free".
  site.settings(std::string("ap_mode = telnet\ndevice_deadline = 15\n") + kCreds, "[AP-List]\nhold = 127.90.2.1\n",
                {{"cmdlist_vorsk", "show clock\nshow tech\n"}});
  const std::string config = read_file(site.dir / "config.ini");
  write_file(site.dir / "second.ini", base::replace_all(config, "hold = 127.90.2.1", "free = 127.90.2.2"));
}

}  // namespace

TEST(RunLock, ASecondRunOfTheFolderStopsBeforeAnyDevice) {
  Site site;
  site.start(kFleet);
  write_settings(site);
  // The holder itself waits a little, so that the probing below can never refuse it.
  BackgroundRun holder(site, {"--wait-lock", "60"});
  const std::string pid = wait_for_holder(site.dir / "kelvarro.lock", holder);
  ASSERT_FALSE(pid.empty()) << holder.result.out << holder.result.err;

  // At once, and after a wait that ran out.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-c", "second.ini"}, {"-c", "second.ini", "--wait-lock", "1"}}) {
    SCOPED_TRACE(extra.size());
    auto r = site.run(extra);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Another run holds " + (site.dir / "kelvarro.lock").string() + " (pid " + pid + ")\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(summary(r.out), "") << r.out;
  }
  EXPECT_TRUE(site.lab->transcript().lines("free").empty());
  // Nothing of the holder's device came from a second connection.
  for (const auto& e : site.lab->transcript().entries("hold")) EXPECT_EQ(e.session, 1) << e.line;

  holder.wait();
  EXPECT_EQ(holder.result.exit_status, 3) << holder.result.out << holder.result.err;
}

TEST(RunLock, ARunToldToWaitRunsOnceTheHolderEnds) {
  Site site;
  site.start(kFleet);
  write_settings(site);
  // The waiting run's own settings ask it to wait.
  const std::string second = read_file(site.dir / "second.ini");
  write_file(site.dir / "second.ini", base::replace_all(second, "[General]\n", "[General]\nwait_lock = 300\n"));

  BackgroundRun holder(site, {"--wait-lock", "60"});
  ASSERT_FALSE(wait_for_holder(site.dir / "kelvarro.lock", holder).empty()) << holder.result.err;
  BackgroundRun waiter(site, {"-c", "second.ini"});
  // The waiter has had time to start; while the holder runs it contacts nothing. (Not a
  // measure of speed: on a slow machine the check only sees less.)
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const bool holder_still_running = !holder.done;
  if (holder_still_running) {
    EXPECT_FALSE(waiter.done) << waiter.result.out << waiter.result.err;
    EXPECT_TRUE(site.lab->transcript().lines("free").empty());
  }

  holder.wait();
  waiter.wait();
  EXPECT_EQ(holder.result.exit_status, 3) << holder.result.err;
  EXPECT_EQ(waiter.result.exit_status, 0) << waiter.result.out << waiter.result.err;
  EXPECT_EQ(summary(waiter.result.out), summary_text(1, 1, 0, {})) << waiter.result.out;
  EXPECT_FALSE(site.lab->transcript().lines("free").empty());
}
