// The fleet benchmark: the built kelvarro against the device lab at fleet scale.
//
// Starts kelvarro-devsim with a generated fleet (one second-generation controller
// listing --aps APs, plus one-AP controllers for the measurements below), runs
// kelvarro against it and prints one table. Each row is one kelvarro run:
//   wall          the run's whole wall time (start-up, controller, APs, summary)
//   ideal         ceil(APs / concurrent_conn) x one AP's time alone, the latter taken
//                 from a run against a controller that lists a single AP, in the same
//                 benchmark, from that run's report
//   ratio         wall / ideal
//   poller ms/AP  kelvarro's CPU (user + system) over the APs it polled
//   lab ms/AP     the lab's CPU during the run over the same APs
//   peak RSS      kelvarro's maximum resident set (VmHWM, sampled every 10 ms)
//   peak fds      the most descriptors kelvarro held open at once (sampled every 10 ms)
//   APs ok        APs polled without error, of those listed
// The fleet rows run twice: first against an empty known_hosts (every host is new and
// recorded), then against the file that run filled. The large-output rows run one AP
// whose one command returns 1, 4 and 16 MiB, of text and then of nothing but empty
// lines; "reply CPU" is the run's CPU less that of the same AP's run with its ordinary
// output. Sizes past max_output_mb (64 by default) fail the command at the limit. The
// known-hosts rows run the fleet again with 10,000 further entries of other hosts in
// known_hosts and give the extra CPU per connection against the run before them.
//
// The lab binds ports on 127.x.y.z, so the program must run in a private network
// namespace: bench/fleet_bench.sh does that. Every wait is bounded; whatever the
// program started is stopped when it ends, by its pid.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab_ap_models.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: fleet_bench --kelvarro PATH --devsim PATH [options]\n"
    "  --aps N                 APs behind the fleet's controller (2000)\n"
    "  --kinds LIST            AP kinds in turn: all, or a comma list of vorsk, tillo,\n"
    "                          tillo_qca, tillo_bcm (all)\n"
    "  --latency-ms N          the lab's pause before each reply (20)\n"
    "  --transport T           ssh or telnet, for controller and APs (ssh)\n"
    "  --concurrent N          concurrent_conn (200)\n"
    "  --cases LIST            comma list of fleet, large, known-hosts (all three)\n"
    "  --large-mib LIST        sizes of the large reply in MiB (1,4,16)\n"
    "  --known-hosts-entries N further known_hosts entries for the known-hosts case (10000)\n"
    "  --run-limit S           a kelvarro run that takes longer is killed (900)\n"
    "  --work DIR              the folder to work in (a new one under the temporary folder)\n"
    "  --keep                  leave the work folder in place\n";

struct Options {
  fs::path kelvarro, devsim, work;
  long aps = 2000;
  std::vector<std::string> kinds{"vorsk", "tillo", "tillo_qca", "tillo_bcm"};
  long latency_ms = 20;
  std::string transport = "ssh";
  long concurrent = 200;
  std::vector<std::string> cases{"fleet", "large", "known-hosts"};
  std::vector<long> large_mib{1, 4, 16};
  long known_entries = 10000;
  long run_limit_s = 900;
  bool keep = false;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "fleet_bench: " << what << "\n" << kUsage;
  std::exit(2);
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

long number(const std::string& option, const std::string& text, long low, long high) {
  try {
    std::size_t used = 0;
    long n = std::stol(text, &used);
    if (used == text.size() && n >= low && n <= high) return n;
  } catch (const std::exception&) {
  }
  usage_error(option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (option == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) usage_error(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--kelvarro") o.kelvarro = value;
    else if (option == "--devsim") o.devsim = value;
    else if (option == "--work") o.work = value;
    else if (option == "--aps") o.aps = number(option, value, 1, 60000);
    else if (option == "--latency-ms") o.latency_ms = number(option, value, 0, 10000);
    else if (option == "--concurrent") o.concurrent = number(option, value, 1, 5000);
    else if (option == "--known-hosts-entries") o.known_entries = number(option, value, 0, 10'000'000);
    else if (option == "--run-limit") o.run_limit_s = number(option, value, 1, 86400);
    else if (option == "--transport") {
      if (value != "ssh" && value != "telnet") usage_error("--transport is ssh or telnet");
      o.transport = value;
    } else if (option == "--kinds") {
      o.kinds = value == "all" ? Options{}.kinds : split_list(value);
      for (const auto& k : o.kinds)
        if (k != "vorsk" && k != "tillo" && k != "tillo_qca" && k != "tillo_bcm") usage_error("unknown AP kind " + k);
      if (o.kinds.empty()) usage_error("--kinds names no kind");
    } else if (option == "--cases") {
      o.cases = split_list(value);
      for (const auto& c : o.cases)
        if (c != "fleet" && c != "large" && c != "known-hosts") usage_error("unknown case " + c);
    } else if (option == "--large-mib") {
      o.large_mib.clear();
      for (const auto& s : split_list(value)) o.large_mib.push_back(number(option, s, 1, 1024));
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (o.kelvarro.empty() || o.devsim.empty()) usage_error("--kelvarro and --devsim are required");
  return o;
}

bool wanted(const Options& o, const std::string& c) {
  return std::find(o.cases.begin(), o.cases.end(), c) != o.cases.end();
}

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU a running process has used so far (user + system), from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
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
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The process's peak resident set so far (VmHWM, KiB). Taken from /proc rather than
// from wait4's ru_maxrss, which also counts the copy of this program's memory that
// the child holds between fork and exec.
long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

long open_descriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    if (f) dup2(fileno(stdout), 2);
    // Without it the program would read the bench's own standard input; it starts anyway.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The lab as a child process, stopped (SIGTERM, then SIGKILL) when it goes.
class LabProcess {
 public:
  LabProcess(const Options& o, const fs::path& fleet, const fs::path& dir) {
    const fs::path ready = dir / "lab-ready";
    fs::remove(ready);
    pid_ = spawn({o.devsim.string(), "--fleet", fleet.string(), "--state", (dir / "lab-state").string(),
                  "--ready-file", ready.string()},
                 dir / "lab.log");
    const auto until = Clock::now() + std::chrono::minutes(5);
    while (!fs::exists(ready)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the lab ended before it was ready; see " + (dir / "lab.log").string());
      }
      if (Clock::now() > until) throw std::runtime_error("the lab was not ready within 5 minutes");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~LabProcess() { stop(); }
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;
  pid_t pid() const { return pid_; }
  double cpu() const { return process_cpu_seconds(pid_); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct RunResult {
  double wall = 0, cpu = 0, lab_cpu = 0;
  long max_rss_kib = 0, peak_fds = 0;
  int exit_status = -1;
  long aps_listed = 0, aps_ok = 0;
  std::map<std::string, double> ap_seconds;  // from the run report
};

// One kelvarro run in dir with config.ini, its report read back.
RunResult run_kelvarro(const Options& o, const LabProcess& lab, const fs::path& dir, const std::string& label) {
  fs::remove_all(dir / "data");
  fs::remove_all(dir / "logs");
  fs::remove(dir / "report.json");
  RunResult r;
  const double lab_before = lab.cpu();
  const auto start = Clock::now();
  const pid_t pid = spawn({o.kelvarro.string(), "-wd", dir.string() + "/", "-c", "config.ini", "--report",
                           "report.json", "--no-progress"},
                          dir / (label + ".out"));
  std::atomic<bool> done{false};
  std::atomic<long> peak_fds{0}, peak_rss{0};
  std::thread sampler([&] {
    // The first samples may still see this program's image, before the exec.
    const std::string program = fs::canonical(o.kelvarro).string();
    while (!done) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) {
        peak_fds = std::max(peak_fds.load(), open_descriptors(pid));
        peak_rss = std::max(peak_rss.load(), peak_rss_kib(pid));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int status = 0;
  rusage usage{};
  const auto until = start + std::chrono::seconds(o.run_limit_s);
  bool killed = false;
  for (;;) {
    pid_t w = wait4(pid, &status, WNOHANG, &usage);
    if (w == pid) break;
    if (!killed && Clock::now() > until) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  r.lab_cpu = lab.cpu() - lab_before;
  r.cpu = cpu_seconds(usage);
  r.max_rss_kib = peak_rss;
  r.peak_fds = peak_fds;
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed) std::cerr << "fleet_bench: " << label << ": killed after " << o.run_limit_s << " s\n";
  std::ifstream in(dir / "report.json");
  if (in) {
    const json report = json::parse(in, nullptr, false);
    if (!report.is_discarded()) {
      for (const auto& ap : report.value("aps", json::array())) {
        ++r.aps_listed;
        if (ap.value("outcome", "") == "ok") ++r.aps_ok;
        r.ap_seconds[ap.value("name", "")] = ap.value("seconds", 0.0);
      }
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

class Table {
 public:
  Table() {
    rows_.push_back({"case", "APs", "wall s", "ideal s", "ratio", "poller ms/AP", "lab ms/AP", "peak RSS MiB",
                     "peak fds", "APs ok", "note"});
  }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void print(std::ostream& out) const {
    std::vector<std::size_t> width(rows_[0].size(), 0);
    for (const auto& row : rows_)
      for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      std::string line = "|";
      for (std::size_t i = 0; i < rows_[r].size(); ++i)
        line += " " + rows_[r][i] + std::string(width[i] - rows_[r][i].size(), ' ') + " |";
      out << line << "\n";
      if (r == 0) {
        std::string rule = "|";
        for (auto w : width) rule += std::string(w + 2, '-') + "|";
        out << rule << "\n";
      }
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::vector<std::string> row(const std::string& name, long aps, const RunResult& r, std::optional<double> ideal,
                             const std::string& note) {
  const double per = aps > 0 ? 1000.0 / double(aps) : 0;
  return {name,
          std::to_string(aps),
          fixed(r.wall, 2),
          ideal ? fixed(*ideal, 2) : "-",
          ideal && *ideal > 0 ? fixed(r.wall / *ideal, 2) : "-",
          fixed(r.cpu * per, 2),
          fixed(r.lab_cpu * per, 2),
          fixed(double(r.max_rss_kib) / 1024.0, 1),
          std::to_string(r.peak_fds),
          std::to_string(r.aps_ok) + "/" + std::to_string(r.aps_listed),
          note};
}

// The fleet: controller "fleet" with the APs, then one-AP controllers "solo" (the
// time alone), "big<MiB>" (one AP whose "show logg", a command of the Vorsk list,
// returns that many MiB) and "blank<MiB>" (the same in empty lines). The one-AP
// controllers' APs are all the same Vorsk model.
json fleet_document(const Options& o) {
  devsim::FleetPlan plan;
  plan.gen1_controllers = 0;
  plan.gen2_controllers = 1;
  plan.aps_per_controller = int(o.aps);
  if (o.transport == "ssh") plan.telnet_port.reset();
  else plan.ssh_port.reset();
  json doc = devsim::generate_fleet_document(plan);
  doc["defaults"]["faults"] = {{"latency_ms", o.latency_ms}};
  // The APs take the chosen kinds in turn, each kind's models in turn.
  std::map<std::string, std::vector<const devsim::LabApModel*>> models;
  for (const auto& k : o.kinds) models[k] = devsim::lab_ap_models_of(*devsim::kind_from_word(k));
  long n = 0;
  for (json& d : doc["devices"]) {
    if (d["kind"] == "gen2") {
      d["name"] = "fleet";
      continue;
    }
    const std::string& kind = o.kinds[std::size_t(n) % o.kinds.size()];
    const auto& list = models[kind];
    d["kind"] = kind;
    d["model"] = std::string(list[std::size_t(n / long(o.kinds.size())) % list.size()]->part_number);
    d["controller"] = "fleet";
    ++n;
  }
  auto one_ap = [&](const std::string& name, int index, json faults) {
    const std::string host = "127.250." + std::to_string(index) + ".";
    doc["devices"].push_back({{"name", name}, {"kind", "gen2"}, {"address", host + "1"}});
    json ap = {{"name", name + "-ap"}, {"kind", "vorsk"},   {"address", host + "2"},
               {"model", "OVN-V2410E-A"}, {"controller", name}, {"location", "Atrium"}};
    if (!faults.is_null()) {
      faults["latency_ms"] = o.latency_ms;
      ap["faults"] = faults;
    }
    doc["devices"].push_back(ap);
  };
  one_ap("solo", 1, nullptr);
  for (std::size_t i = 0; i < o.large_mib.size(); ++i) {
    one_ap("big" + std::to_string(o.large_mib[i]), int(i) + 2,
           {{"large_output", {{"command", "show logg"}, {"bytes", o.large_mib[i] << 20}}}});
    one_ap("blank" + std::to_string(o.large_mib[i]), int(i + o.large_mib.size()) + 2,
           {{"large_output", {{"command", "show logg"}, {"bytes", o.large_mib[i] << 20}, {"blank", true}}}});
  }
  return doc;
}

void write_config(const Options& o, const fs::path& dir, const std::string& controller, const std::string& address,
                  long concurrent) {
  std::ofstream out(dir / "config.ini", std::ios::trunc);
  out << "[General]\nwlc_type = 2\nmode = " << o.transport << "\nap_mode = " << o.transport
      << "\npoller_enable = on\nevent_enable = off\ndfstrace_enable = off\nconcurrent_conn = " << concurrent
      << "\nap_timeout = 30\nfile_timestamp = no\npoller_root = ./data/\nlogs = ./logs/\n"
         "ssh_known_hosts = known_hosts\n\n[WLC-"
      << controller << "]\nipaddr = " << address
      << "\nwlc_user = admin\nwlc_pasw = lab-pass\nwlc_enable = lab-enable\nap_user = admin\n"
         "ap_pasw = lab-pass\nap_enable = lab-enable\n\n[DataExport]\ntextfile_out = on\ndx_enable = off\n";
}

std::string address_of(const json& doc, const std::string& name) {
  for (const auto& d : doc["devices"])
    if (d["name"] == name) return d["address"];
  throw std::runtime_error("no device " + name);
}

// Lines of other hosts in OpenSSH's known_hosts format, ed25519 keys of random bytes.
void add_foreign_entries(const fs::path& file, long count) {
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  std::string text;
  for (long i = 0; i < count; ++i) {
    // "ssh-ed25519" key blob: 51 bytes, 68 base64 characters; the fixed head keeps it
    // well-formed, the rest is random.
    std::string key = "AAAAC3NzaC1lZDI1NTE5AAAAI";
    while (key.size() < 68) key += b64[random() % 64];
    text += "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + " ssh-ed25519 " + key + "\n";
  }
  std::ifstream in(file);
  text += std::string((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(file, std::ios::trunc) << text;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int bench(const Options& o) {
  fs::path dir = o.work;
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "fleet-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a work folder");
    dir = tmpl;
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  std::cout << "fleet_bench: " << o.aps << " APs (" << o.kinds.size() << " kinds), " << o.transport << ", "
            << o.latency_ms << " ms per reply, concurrent_conn " << o.concurrent << "; load average "
            << load_average() << "; work folder " << dir.string() << std::endl;

  const json doc = fleet_document(o);
  std::ofstream(dir / "fleet.json", std::ios::trunc) << doc.dump(1);
  LabProcess lab(o, dir / "fleet.json", dir);

  Table table;
  const fs::path known = dir / "known_hosts";
  fs::remove(known);
  // One AP alone, twice (the first records its host key), the second taken.
  write_config(o, dir, "solo", address_of(doc, "solo"), 1);
  run_kelvarro(o, lab, dir, "solo-first");
  const RunResult solo = run_kelvarro(o, lab, dir, "solo");
  const double alone = solo.ap_seconds.count("solo-ap") ? solo.ap_seconds.at("solo-ap") : 0;
  table.add(row("one AP alone", 1, solo, std::nullopt, "AP " + fixed(alone, 3) + " s"));
  const double ideal = std::ceil(double(o.aps) / double(o.concurrent)) * alone;

  RunResult known_run;
  if (wanted(o, "fleet") || wanted(o, "known-hosts")) {
    write_config(o, dir, "fleet", address_of(doc, "fleet"), o.concurrent);
    const RunResult first = run_kelvarro(o, lab, dir, "fleet-first");
    table.add(row("fleet, new hosts", o.aps, first, ideal, "known_hosts empty"));
    known_run = run_kelvarro(o, lab, dir, "fleet");
    table.add(row("fleet", o.aps, known_run, ideal, "hosts known"));
  }
  if (wanted(o, "known-hosts")) {
    add_foreign_entries(known, o.known_entries);
    const RunResult r = run_kelvarro(o, lab, dir, "fleet-known-hosts");
    const double extra = (r.cpu - known_run.cpu) * 1000.0 / double(o.aps);
    table.add(row("fleet, big known_hosts", o.aps, r, ideal,
                  "+" + std::to_string(o.known_entries) + " entries: " + fixed(extra, 3) + " ms/connection"));
  }
  if (wanted(o, "large")) {
    // The same one-AP run without the large reply is the base each is measured against.
    const double base = solo.cpu;
    // Text, then the same size of nothing but empty lines: the completion test must
    // cost the same on both.
    for (const char* kind : {"big", "blank"}) {
      for (long mib : o.large_mib) {
        const std::string name = kind + std::to_string(mib);
        write_config(o, dir, name, address_of(doc, name), 1);
        run_kelvarro(o, lab, dir, name + "-first");
        const RunResult r = run_kelvarro(o, lab, dir, name);
        table.add(row("one AP, " + std::to_string(mib) + " MiB " + (kind == std::string("big") ? "" : "blank ") +
                          "reply",
                      1, r, std::nullopt, "reply CPU " + fixed(r.cpu - base, 3) + " s"));
      }
    }
  }
  lab.stop();
  std::cout << "\n";
  table.print(std::cout);
  std::cout << "\nload average at the end: " << load_average() << std::endl;
  if (!o.keep && o.work.empty()) fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options o = parse(argc, argv);
  try {
    return bench(o);
  } catch (const std::exception& e) {
    std::cerr << "fleet_bench: " << e.what() << "\n";
    return 1;
  }
}
