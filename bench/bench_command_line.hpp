// The command line the benchmark drivers share: the programs to run, the work folder,
// the fleet's size and pace, the concurrency and the run limit, -h/--help and --keep;
// each driver reads its own options besides. A mistake prints the driver's usage and
// ends the program with status 2.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace bench {

// The options every driver has; each driver sets its own defaults.
struct CommonOptions {
  std::filesystem::path kelvarro, devsim, work;
  long aps = 0;
  long latency_ms = 0;
  long concurrent = 0;
  long run_limit_s = 0;
  bool keep = false;
};

class CommandLine {
 public:
  CommandLine(std::string program, std::string usage) : program_(std::move(program)), usage_(std::move(usage)) {}

  [[noreturn]] void error(const std::string& what) const;
  // `text` as a whole number in [low, high], or an error naming `option`.
  long number(const std::string& option, const std::string& text, long low, long high) const;
  // Reads the arguments into `common`, handing every other "--option value" to `own`,
  // which returns false for an option it does not know. --kelvarro and --devsim are
  // required; -h/--help prints the usage and ends the program with status 0.
  using Own = std::function<bool(const std::string& option, const std::string& value)>;
  void read(int argc, char** argv, CommonOptions& common, const Own& own) const;

 private:
  std::string program_, usage_;
};

}  // namespace bench
