// Processes, /proc samples and the table of the fleet-scale benchmarks; see bench_process.hpp.
#include "bench/bench_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts, samples and ends child processes, and turns what /proc and wait4 report into plain
// numbers. A kelvarro run ties these together: the main thread spawns it and polls for its end
// while a second thread samples it, and the peaks are read once that thread is joined. The /proc
// readers give 0 for a process that is gone, so a sample that comes too late does no harm to a
// maximum.
double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last one. The first field after it is number 3, which is where the loop
  // starts.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) {
      stime = std::stod(f);
      break;
    }
  }
  // The fields are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void reset_peak_rss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5\n"; }

long open_descriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  // The error_code forms end the count quietly when the process goes away midway. An exception
  // here would leave the sampler thread and terminate the benchmark.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& out) {
  // Built before the fork, so the child allocates nothing; the pointers stay good because `args`
  // outlives the call.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    // Shares one open file, and so one write position, between both streams; opened separately,
    // they would overwrite each other.
    if (f) dup2(fileno(stdout), 2);
    // Without it the program would read the bench's own standard input; it starts anyway.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output copied
    // from the parent, and the parent sees status 127.
    _exit(127);
  }
  return pid;
}

int stop_child(pid_t pid, std::chrono::milliseconds limit, rusage* usage) {
  rusage ignored{};
  if (!usage) usage = &ignored;
  kill(pid, SIGTERM);
  int status = 0;
  const auto until = Clock::now() + limit;
  for (;;) {
    if (wait4(pid, &status, WNOHANG, usage) == pid) break;
    if (Clock::now() > until) {
      // SIGKILL cannot be caught, so the blocking wait that follows is short; it reaps the child
      // and fills in its usage. A limit of 0 gets here almost at once.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LabProcess::LabProcess(const fs::path& devsim, const fs::path& fleet, const fs::path& dir) {
  const fs::path ready = dir / "lab-ready";
  // A file left by an earlier lab would end the wait below before this one serves.
  fs::remove(ready);
  pid_ = spawn({devsim.string(), "--fleet", fleet.string(), "--state", (dir / "lab-state").string(), "--ready-file",
                ready.string()},
               dir / "lab.log");
  const auto until = Clock::now() + std::chrono::minutes(5);
  while (!fs::exists(ready)) {
    int status = 0;
    // Notices a lab that failed at start without sitting out the five minutes. The wait also reaps
    // it, so its pid must not be used again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the lab ended before it was ready; see " + (dir / "lab.log").string());
    }
    if (Clock::now() > until) throw std::runtime_error("the lab was not ready within 5 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void LabProcess::stop() {
  if (pid_ <= 0) return;
  stop_child(pid_, std::chrono::seconds(5));
  // Makes a second call do nothing, as when the destructor follows an explicit stop; the old pid
  // may by then belong to another process.
  pid_ = -1;
}

RunResult run_kelvarro(const fs::path& kelvarro, const std::function<double()>& lab_cpu, const fs::path& dir,
                       const std::string& label, std::chrono::seconds limit) {
  fs::remove_all(dir / "data");
  fs::remove_all(dir / "logs");
  // Without this, a run that dies before writing its report would be credited with the previous
  // run's results.
  fs::remove(dir / "report.json");
  RunResult r;
  const double lab_before = lab_cpu();
  const auto start = Clock::now();
  const pid_t pid = spawn({kelvarro.string(), "-wd", dir.string() + "/", "-c", "config.ini", "--report", "report.json",
                           "--no-progress"},
                          dir / (label + ".out"));
  std::atomic<bool> done{false};
  std::atomic<long> peak_fds{0}, peak_rss{0};
  std::thread sampler([&] {
    // The first samples may still see this program's image, before the exec.
    const std::string program = fs::canonical(kelvarro).string();
    while (!done) {
      std::error_code ec;
      // The link holds the resolved path, hence the canonical form of the program's path above.
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) {
        peak_fds = std::max(peak_fds.load(), open_descriptors(pid));
        peak_rss = std::max(peak_rss.load(), peak_rss_kib(pid));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int status = 0;
  rusage usage{};
  const auto until = start + limit;
  for (;;) {
    pid_t w = wait4(pid, &status, WNOHANG, &usage);
    if (w == pid) break;
    // The flag keeps the signal to one. The loop goes on until wait4 reaps the process, so status
    // and usage are filled in for a killed run too.
    if (!r.killed && Clock::now() > until) {
      kill(pid, SIGKILL);
      r.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken before the join, so the sampler's last sleep is not counted in the wall time.
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  r.lab_cpu = lab_cpu() - lab_before;
  r.cpu = cpu_seconds(usage);
  r.max_rss_kib = peak_rss;
  r.peak_fds = peak_fds;
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(dir / "report.json");
  if (in) {
    // Parsing without exceptions: a report cut short, say by a kill, leaves the AP counts at 0 and
    // the rest of the result intact.
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    if (!report.is_discarded()) {
      for (const auto& ap : report.value("aps", nlohmann::json::array())) {
        ++r.aps_listed;
        if (ap.value("outcome", "") == "ok") ++r.aps_ok;
        r.ap_seconds[ap.value("name", "")] = ap.value("seconds", 0.0);
      }
      // The summary's total wins over the number of rows counted, which stays as the fallback.
      if (auto s = report.find("summary"); s != report.end()) r.aps_listed = s->value("total_aps", r.aps_listed);
    }
  }
  return r;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  // Empty items are dropped: "1,,2," gives "1" and "2".
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::optional<long> whole_number(const std::string& text, long low, long high) {
  try {
    std::size_t used = 0;
    const long n = std::stol(text, &used);
    // Comparing `used` with the length refuses trailing text such as "12x"; text without digits or
    // beyond a long makes stol throw and ends as nothing too.
    if (used == text.size() && n >= low && n <= high) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void Table::print(std::ostream& out) const {
  // The constructor always puts the header in row 0, and it fixes the number of columns: surplus
  // cells of a row are not printed, and a short row ends early.
  std::vector<std::size_t> width(rows_[0].size(), 0);
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < width.size(); ++i) width[i] = std::max(width[i], row[i].size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::string line = "|";
    for (std::size_t i = 0; i < rows_[r].size() && i < width.size(); ++i)
      line += " " + rows_[r][i] + std::string(width[i] - rows_[r][i].size(), ' ') + " |";
    out << line << "\n";
    if (r == 0) {
      std::string rule = "|";
      for (auto w : width) rule += std::string(w + 2, '-') + "|";
      out << rule << "\n";
    }
  }
}

}  // namespace bench
