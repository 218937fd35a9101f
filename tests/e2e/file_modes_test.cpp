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

#include "e2e/child_process.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// The soft and hard "Max core file size" of a running process, as /proc shows them.
std::string core_limits(pid_t pid) {
  std::istringstream limits(testsupport::read_file("/proc/" + std::to_string(pid) + "/limits"));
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

// A run under umask 0000 that asks for the controller's password: checked while it
// waits at the prompt, then answered and run to its end.
void run_with_prompt(const Site& site, const std::vector<std::string>& extra) {
  Child run(site, extra, {.input_open = true, .umask = 0, .errors_to_output = true});
  ASSERT_TRUE(run.read_until("Please specify the WLC password (WLC-a): ")) << run.output;
  EXPECT_EQ(core_limits(run.pid()), "0 0");
  run.answer("lab-pass");
  const std::optional<int> status = run.wait(seconds(240));
  ASSERT_TRUE(status && WIFEXITED(*status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << run.output;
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
