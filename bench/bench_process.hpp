// What the fleet-scale benchmarks share: starting programs with their output in a
// file, the lab as a child process, one whole kelvarro run sampled from /proc with its
// report read back, CPU and memory of running processes, and the printed table.
// Everything runs on the benchmark's main thread but the run's sampler, which only
// reads /proc.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// CPU of a rusage (user + system), in seconds.
double cpu_seconds(const rusage& u);
// CPU a running process has used so far (user + system), from /proc.
double process_cpu_seconds(pid_t pid);
// The process's peak resident set so far (VmHWM, KiB). Taken from /proc rather than
// from wait4's ru_maxrss, which also counts the copy of this program's memory that
// the child holds between fork and exec.
long peak_rss_kib(pid_t pid);
// Sets the process's peak resident set back to its present one, so that a later
// peak_rss_kib gives the peak from now on (a process that lives over several runs).
void reset_peak_rss(pid_t pid);
long open_descriptors(pid_t pid);

// Starts args[0] (a path) with standard output and error in `out`, standard input
// /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out);
// Ends a child: SIGTERM, then SIGKILL once `limit` has passed; the exit status (128 +
// the signal when a signal ended it), its rusage in *usage when given.
int stop_child(pid_t pid, std::chrono::milliseconds limit, rusage* usage = nullptr);

// The lab (kelvarro-devsim) serving `fleet`, its state and log in `dir`; ready once
// constructed (within 5 minutes), stopped (SIGTERM, then SIGKILL) when it goes.
class LabProcess {
 public:
  LabProcess(const std::filesystem::path& devsim, const std::filesystem::path& fleet, const std::filesystem::path& dir);
  ~LabProcess() { stop(); }
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;
  pid_t pid() const { return pid_; }
  double cpu() const { return process_cpu_seconds(pid_); }
  void stop();

 private:
  pid_t pid_ = -1;
};

struct RunResult {
  double wall = 0, cpu = 0, lab_cpu = 0;
  long max_rss_kib = 0, peak_fds = 0;
  int exit_status = -1;
  bool killed = false;  // past the run limit
  long aps_listed = 0, aps_ok = 0;
  std::map<std::string, double> ap_seconds;  // from the run report
};

// One kelvarro run in dir with config.ini (data/, logs/ and report.json of the run
// before removed first), its output in dir/<label>.out, killed after `limit`; peak RSS
// and descriptors sampled every 10 ms, the lab's CPU over the run (lab_cpu() before
// and after), the report read back.
RunResult run_kelvarro(const std::filesystem::path& kelvarro, const std::function<double()>& lab_cpu,
                       const std::filesystem::path& dir, const std::string& label, std::chrono::seconds limit);

std::string fixed(double v, int decimals);
std::string load_average();
std::vector<std::string> split_list(const std::string& text);
// The whole number `text` spells when it lies in [low, high]; nothing otherwise.
std::optional<long> whole_number(const std::string& text, long low, long high);

// Rows of text under a header, printed as a Markdown table with aligned columns.
class Table {
 public:
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace bench
