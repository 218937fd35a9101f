// Helpers shared by the test programs: temporary folders, small file I/O, and running
// the built programs as child processes with bounded time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// `text` with its first `from` replaced by `to`; a `from` it does not hold fails the
// test (and `text` comes back unchanged), so a case never tests what it did not change.
std::string replaced_once(std::string text, const std::string& from, const std::string& to);

struct ProcessResult {
  int exit_status = -1;  // exit code, or -1 when killed by a signal or the time limit
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv (argv[0] is the program path) in cwd with stdin_text on its standard
// input, in a new session without a controlling terminal, so prompts read the pipe.
// At the time limit the program is killed (SIGKILL) and `timed_out` is set.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const std::string& stdin_text = "",
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

// Paths known to the build.
std::filesystem::path kelvarro_binary();
std::filesystem::path test_data_dir();
std::filesystem::path source_resources_dir();

}  // namespace testsupport
