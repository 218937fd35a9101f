// The benchmark of distributed runs: a coordinating kelvarro run and worker processes
// against the device lab, through a real RabbitMQ node.
//
// Starts kelvarro-devsim with one second-generation controller listing --aps APs (the
// fleet benchmark's fleet) and a controller listing a single AP, and a RabbitMQ node.
// Every row is one run over the whole fleet: the first, when asked for, a standalone
// run with concurrent_conn of its own; then, for each count in --workers, that many
// `kelvarro --worker` processes serving one site (each concurrent_conn threads), started
// and serving before a coordinating run publishes the controller's job, and stopped
// with SIGTERM after it. Each worker count has a site of its own, so jobs a row leaves
// behind never reach the next row's workers. The columns:
//   wall s          the (coordinating) run's whole wall time, start-up to exit
//   APs/s           APs polled without error over that wall time
//   ideal APs/s     workers x concurrent_conn / one AP's time alone, the latter from a
//                   standalone run against the one-AP controller, from its report
//   of ideal        APs/s / ideal APs/s
//   speed-up        APs/s over that of the one-worker row
//   coord ms/AP     the run's CPU (user + system) over the fleet's APs: for a
//                   coordinator, publishing, taking results back and writing everything
//   broker ms/AP    the broker node's CPU (its beam.smp process, from /proc) during the run
//   workers ms/AP   the workers' CPU over their whole lives (start-up and the stop too)
//   lab ms/AP       the lab's CPU during the run
//   run RSS MiB     the run's peak resident set (VmHWM, sampled every 10 ms)
//   worker RSS MiB  each worker's peak resident set (VmHWM, read before it is stopped);
//                   "*" marks the one that did the controller's job: it lists the APs
//                   and keeps every AP job it publishes until the broker confirms it
//   broker RSS MiB  the node's peak resident set during the run (its peak is set back
//                   to the present before each run)
//   APs ok          APs polled without error, of those listed, from the run's report
//   note            the run's exit status, the workers' statuses on SIGTERM, and the
//                   one-minute load average before and after the row
// The lab holds a listener per AP, and one process may open only so many descriptors
// (RLIMIT_NOFILE, whose hard limit a container may fix): a fleet too large for one lab
// is split over several (--labs), the controller listing the APs of the others.
// Before the rows, a run of the same fleet at no latency records every host key, and
// every row's coordinator starts from a copy of that known_hosts (the run's one store,
// whose lines the jobs carry to the workers), so no row pays for new hosts.
//
// The lab binds ports on 127.x.y.z and the node port 5672, so the program must run in a
// private network namespace: bench/dist_bench.sh does that. Every wait is bounded;
// whatever the program started is stopped when it ends, by its pid.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_command_line.hpp"
#include "bench/bench_fleet.hpp"
#include "bench/bench_process.hpp"
#include "support/amqp_broker.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bench::fixed;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: dist_bench --kelvarro PATH --devsim PATH [options]\n"
    "  --aps N            APs behind the fleet's controller (4000)\n"
    "  --latency-ms N     the lab's pause before each reply (200)\n"
    "  --workers LIST     comma list of worker counts, a row each (1,2,4)\n"
    "  --concurrent N     concurrent_conn of each worker and of the standalone run (50)\n"
    "  --standalone B     on: a standalone run first, as the baseline row; off (on)\n"
    "  --run-limit S      a run that takes longer is killed; also its dist_deadline (1800)\n"
    "  --labs N           lab processes the fleet is split over; 0: enough for the\n"
    "                     descriptors limit, a listener per AP and 2000 more (0)\n"
    "  --work DIR         the folder to work in (a new one under the temporary folder)\n"
    "  --keep             leave the work folder in place\n";

const testsupport::BrokerUser kBrokerUser{"bench", "bench-pass"};
const char* kCredentials =
    "wlc_user = admin\nwlc_pasw = lab-pass\nwlc_enable = lab-enable\nap_user = admin\nap_pasw = lab-pass\n"
    "ap_enable = lab-enable\n";

struct Options : bench::CommonOptions {
  Options() {
    aps = 4000;
    latency_ms = 200;
    concurrent = 50;
    run_limit_s = 1800;
  }
  std::vector<long> workers{1, 2, 4};
  bool standalone = true;
  long labs = 0;  // 0: as many as the descriptors limit asks for
};

// Descriptors a lab keeps for sessions, files and its own use besides its listeners.
constexpr long kLabReserve = 2000;

Options parse(int argc, char** argv) {
  const bench::CommandLine cli("dist_bench", kUsage);
  Options o;
  cli.read(argc, argv, o, [&](const std::string& option, const std::string& value) {
    if (option == "--labs") {
      o.labs = cli.number(option, value, 0, 64);
    } else if (option == "--standalone") {
      if (value != "on" && value != "off") cli.error("--standalone is on or off");
      o.standalone = value == "on";
    } else if (option == "--workers") {
      o.workers.clear();
      for (const auto& s : bench::split_list(value)) o.workers.push_back(cli.number(option, s, 1, 64));
    } else {
      return false;
    }
    return true;
  });
  return o;
}

// The parent of a process, from /proc; 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  int parent = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// The pid of the broker's Erlang VM: the beam.smp process started (through the
// node's start script and the Erlang launcher) by this program.
pid_t broker_vm_pid() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name != "beam.smp") continue;
    pid_t p = pid;
    for (int up = 0; up < 4 && p > 1; ++up)
      if ((p = parent_of(p)) == getpid()) return pid;
  }
  throw std::runtime_error("no beam.smp process of the broker found");
}

std::string broker_section(const testsupport::AmqpBroker& broker) {
  return "[DataExport]\ntextfile_out = on\ndx_enable = off\ndx_srv_addr = 127.0.0.1\ndx_srv_port = " +
         std::to_string(broker.port()) + "\ndx_srv_user = " + kBrokerUser.name + "\ndx_srv_pasw = " +
         kBrokerUser.password + "\n";
}

// A run's settings: the controllers as [WLC-<name>] sections at their addresses, on
// `site`; `extra` appended (the broker and [Distribution] of a coordinator).
void write_run_config(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& controllers,
                      long concurrent, const std::string& site, const std::string& extra) {
  fs::create_directories(dir);
  std::ofstream out(dir / "config.ini", std::ios::trunc);
  out << "[General]\nwlc_type = 2\nmode = ssh\nap_mode = ssh\npoller_enable = on\nevent_enable = off\n"
         "dfstrace_enable = off\nconcurrent_conn = "
      << concurrent
      << "\nap_timeout = 30\nfile_timestamp = no\npoller_root = ./data/\nlogs = ./logs/\n"
         "ssh_known_hosts = known_hosts\nsite = "
      << site << "\n"
      << kCredentials << "\n";
  for (const auto& [name, address] : controllers)
    out << "[WLC-" << name << "]\nipaddr = " << address << "\nmode = ssh\nsite = " << site << "\n"
        << kCredentials << "\n";
  out << extra;
}

// The [Distribution] key_file line of a role, with the site's key written into `dir`
// for its owner only (every role of a row shares the one key of its site).
std::string key_file(const fs::path& dir, const std::string& site) {
  fs::create_directories(dir);
  std::ofstream(dir / "keys") << site << " " << std::string(64, 'b') << "\n";
  fs::permissions(dir / "keys", fs::perms::owner_read | fs::perms::owner_write);
  return "key_file = " + (dir / "keys").string() + "\n";
}

// `kelvarro --worker -q` in a folder of its own, serving `site` (the host keys come
// with the jobs, from the coordinator's known_hosts); stopped with SIGKILL should the
// benchmark leave before stop().
class WorkerProcess {
 public:
  WorkerProcess(const Options& o, const fs::path& dir, const std::string& site,
                const testsupport::AmqpBroker& broker)
      : dir_(dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "config.ini") << "[General]\nwlc_type = 2\nconcurrent_conn = " << o.concurrent
                                      << "\nlogs = ./logs/\n"
                                      << kCredentials << "\n[WLC-fleet]\nactive =\n"
                                      << kCredentials << "\n"
                                      << broker_section(broker) << "\n[Distribution]\nsites = " << site << "\n"
                                      << key_file(dir, site);
    fs::permissions(dir / "config.ini", fs::perms::owner_read | fs::perms::owner_write);
    pid_ = bench::spawn({o.kelvarro.string(), "-wd", dir.string() + "/", "--worker", "-q"}, dir / "out.txt");
  }
  ~WorkerProcess() {
    if (pid_ > 0) bench::stop_child(pid_, std::chrono::milliseconds(0));
  }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Whether its log says it serves within a minute; false as soon as it ends.
  bool serving() const {
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < until) {
      if (log().find("Worker: serving the sites") != std::string::npos) return true;
      if (!fs::exists("/proc/" + std::to_string(pid_))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Whether it did a controller's job (listed its APs and published their jobs).
  bool did_controller() const { return log().find("/controller/") != std::string::npos; }
  long peak_rss_kib() const { return bench::peak_rss_kib(pid_); }
  // SIGTERM, then SIGKILL after two minutes: the exit status; its CPU over its life.
  int stop(double& cpu) {
    rusage usage{};
    const int status = bench::stop_child(pid_, std::chrono::minutes(2), &usage);
    pid_ = -1;
    cpu = bench::cpu_seconds(usage);
    return status;
  }
  const fs::path& dir() const { return dir_; }

 private:
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "logs", ec)) {
      std::ifstream in(e.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

bench::Table dist_table() {
  return bench::Table({"run", "workers", "APs", "wall s", "APs/s", "ideal APs/s", "of ideal", "speed-up",
                       "coord ms/AP", "broker ms/AP", "workers ms/AP", "lab ms/AP", "run RSS MiB", "worker RSS MiB",
                       "broker RSS MiB", "APs ok", "note"});
}

std::string mib(long kib) { return fixed(double(kib) / 1024.0, 1); }

struct Row {
  std::string name;
  long workers = 0;  // 0: standalone
  bench::RunResult run;
  double broker_cpu = 0, workers_cpu = 0;
  long broker_rss_kib = 0;
  std::vector<long> worker_rss_kib;
  std::size_t controller_worker = 0;  // the worker that did the controller's job, from 1; 0: none
  std::string note;
};

// The one-minute load average.
std::string load_now() {
  const std::string all = bench::load_average();
  return all.substr(0, all.find(' '));
}

std::vector<std::string> cells(const Options& o, const Row& r, double alone, std::optional<double> one_worker_rate) {
  const double per = 1000.0 / double(o.aps);
  const double rate = r.run.wall > 0 ? double(r.run.aps_ok) / r.run.wall : 0;
  const double ideal = alone > 0 ? double(std::max(r.workers, 1L) * o.concurrent) / alone : 0;
  std::string worker_rss;
  for (std::size_t i = 0; i < r.worker_rss_kib.size(); ++i)
    worker_rss += (i ? " " : "") + mib(r.worker_rss_kib[i]) + (i + 1 == r.controller_worker ? "*" : "");
  return {r.name,
          r.workers ? std::to_string(r.workers) : "-",
          std::to_string(o.aps),
          fixed(r.run.wall, 1),
          fixed(rate, 1),
          ideal > 0 ? fixed(ideal, 1) : "-",
          ideal > 0 ? fixed(100.0 * rate / ideal, 0) + "%" : "-",
          r.workers && one_worker_rate && *one_worker_rate > 0 ? fixed(rate / *one_worker_rate, 2) + "x" : "-",
          fixed(r.run.cpu * per, 3),
          r.workers ? fixed(r.broker_cpu * per, 3) : "-",
          r.workers ? fixed(r.workers_cpu * per, 2) : "-",
          fixed(r.run.lab_cpu * per, 2),
          mib(r.run.max_rss_kib),
          r.workers ? worker_rss : "-",
          r.workers ? mib(r.broker_rss_kib) : "-",
          std::to_string(r.run.aps_ok) + "/" + std::to_string(r.run.aps_listed),
          r.note};
}

// The fleet served by one lab process per part (split_fleet), each in dir/lab<n>/ with
// a state folder of its own that outlives it (the host keys); stopped when it goes.
class Labs {
 public:
  Labs(const Options& o, const std::vector<json>& parts, const fs::path& dir, const std::string& file) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const fs::path sub = dir / ("lab" + std::to_string(i + 1));
      fs::create_directories(sub);
      std::ofstream(sub / file, std::ios::trunc) << parts[i].dump(1);
      labs_.push_back(std::make_unique<bench::LabProcess>(o.devsim, sub / file, sub));
    }
  }
  double cpu() const {
    double sum = 0;
    for (const auto& lab : labs_) sum += lab->cpu();
    return sum;
  }
  void stop() {
    for (auto& lab : labs_) lab->stop();
  }

 private:
  std::vector<std::unique_ptr<bench::LabProcess>> labs_;
};

bench::RunResult run(const Options& o, const Labs& labs, const fs::path& dir, const std::string& label) {
  bench::RunResult r =
      bench::run_kelvarro(o.kelvarro, [&labs] { return labs.cpu(); }, dir, label, std::chrono::seconds(o.run_limit_s));
  if (r.killed) std::cerr << "dist_bench: " << label << ": killed after " << o.run_limit_s << " s\n";
  return r;
}

// Every host key of the fleet recorded in dir/known_hosts by a standalone run against
// the same fleet at no latency (the lab keeps its keys in its state folder).
void record_host_keys(const Options& o, json doc, std::size_t labs, const fs::path& dir) {
  doc["defaults"]["faults"]["latency_ms"] = 0;
  Labs lab(o, bench::split_fleet(doc, "fleet", labs), dir, "fleet-fill.json");
  const fs::path fill = dir / "fill";
  write_run_config(fill, {{"fleet", bench::address_of(doc, "fleet")}, {"solo", bench::address_of(doc, "solo")}}, 200,
                   "bench", "[DataExport]\ntextfile_out = on\ndx_enable = off\n");
  const auto r = run(o, lab, fill, "fill");
  std::cout << "dist_bench: host keys recorded in " << fixed(r.wall, 1) << " s, " << r.aps_ok << "/" << r.aps_listed
            << " APs ok, exit " << r.exit_status << std::endl;
  if (r.aps_ok < r.aps_listed) std::cerr << "dist_bench: not every host key recorded; see " << fill.string() << "\n";
}

int run_benchmark(const Options& o) {
  fs::path dir = o.work;
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "dist-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a work folder");
    dir = tmpl;
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  std::cout << "dist_bench: " << o.aps << " APs, ssh, " << o.latency_ms << " ms per reply, concurrent_conn "
            << o.concurrent << "; descriptors limit " << files.rlim_cur << "; load average " << bench::load_average()
            << "; work folder " << dir.string() << std::endl;
  // A lab holds a listener for every AP of its part besides the sessions, and a
  // process may open only so many descriptors: the fleet is split over enough labs.
  std::size_t labs = std::size_t(o.labs);
  if (labs == 0) {
    const long per_lab = long(files.rlim_cur) - kLabReserve;
    labs = per_lab > 0 ? std::size_t((o.aps + 1 + per_lab - 1) / per_lab) : 1;
  }
  std::cout << "dist_bench: the fleet in " << labs << " lab process(es)" << std::endl;

  json doc = bench::controller_fleet("fleet", o.aps, {"vorsk", "tillo", "tillo_qca", "tillo_bcm"}, o.latency_ms, "ssh");
  bench::add_one_ap_controller(doc, "solo", 1);
  record_host_keys(o, doc, labs, dir);
  const fs::path known = dir / "fill" / "known_hosts";

  Labs lab(o, bench::split_fleet(doc, "fleet", labs), dir, "fleet.json");
  testsupport::AmqpBroker broker({kBrokerUser});
  const pid_t vm = broker_vm_pid();

  // One AP alone, for the ideal rates.
  const fs::path solo_dir = dir / "solo";
  write_run_config(solo_dir, {{"solo", bench::address_of(doc, "solo")}}, 1, "bench", broker_section(broker));
  fs::copy_file(known, solo_dir / "known_hosts", fs::copy_options::overwrite_existing);
  const auto solo = run(o, lab, solo_dir, "solo");
  const double alone = solo.ap_seconds.count("solo-ap") ? solo.ap_seconds.at("solo-ap") : 0;
  std::cout << "dist_bench: one AP alone " << fixed(alone, 3) << " s" << std::endl;

  const std::string fleet_address = bench::address_of(doc, "fleet");
  std::vector<Row> rows;
  if (o.standalone) {
    const fs::path own = dir / "standalone";
    write_run_config(own, {{"fleet", fleet_address}}, o.concurrent, "bench", broker_section(broker));
    fs::copy_file(known, own / "known_hosts", fs::copy_options::overwrite_existing);
    std::cout << "dist_bench: standalone run; load average " << bench::load_average() << std::endl;
    const std::string load_before = load_now();
    Row r;
    r.name = "standalone";
    r.run = run(o, lab, own, "run");
    r.note = "exit " + std::to_string(r.run.exit_status) + "; load " + load_before + " -> " + load_now();
    rows.push_back(r);
  }
  for (long n : o.workers) {
    const std::string site = "bench-w" + std::to_string(n);
    const fs::path row_dir = dir / ("workers-" + std::to_string(n));
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (long i = 1; i <= n; ++i)
      workers.push_back(
          std::make_unique<WorkerProcess>(o, row_dir / ("w" + std::to_string(i)), site, broker));
    for (const auto& w : workers)
      if (!w->serving()) throw std::runtime_error("a worker is not serving within a minute; see " + w->dir().string());
    const fs::path coord = row_dir / "coordinator";
    write_run_config(coord, {{"fleet", fleet_address}}, o.concurrent, site,
                     broker_section(broker) + "\n[Distribution]\ndist_enable = on\ndist_deadline = " +
                         std::to_string(o.run_limit_s) + "\n" + key_file(coord, site));
    fs::copy_file(known, coord / "known_hosts", fs::copy_options::overwrite_existing);
    std::cout << "dist_bench: " << n << " worker(s) serving; load average " << bench::load_average() << std::endl;
    const std::string load_before = load_now();
    Row r;
    r.name = "distributed";
    r.workers = n;
    const double vm_before = bench::process_cpu_seconds(vm);
    bench::reset_peak_rss(vm);
    r.run = run(o, lab, coord, "run");
    r.broker_cpu = bench::process_cpu_seconds(vm) - vm_before;
    r.broker_rss_kib = bench::peak_rss_kib(vm);
    std::string statuses;
    for (auto& w : workers) {
      r.worker_rss_kib.push_back(w->peak_rss_kib());
      if (w->did_controller()) r.controller_worker = r.worker_rss_kib.size();
      double cpu = 0;
      statuses += (statuses.empty() ? "" : ",") + std::to_string(w->stop(cpu));
      r.workers_cpu += cpu;
    }
    r.note = "exit " + std::to_string(r.run.exit_status) + "; workers " + statuses + "; load " + load_before + " -> " +
             load_now();
    std::cout << "dist_bench: " << n << " worker(s): " << fixed(r.run.wall, 1) << " s, " << r.run.aps_ok << "/"
              << r.run.aps_listed << " APs ok; load average " << bench::load_average() << std::endl;
    rows.push_back(r);
  }
  lab.stop();

  std::optional<double> one_worker_rate;
  for (const Row& r : rows)
    if (r.workers == 1 && r.run.wall > 0) one_worker_rate = double(r.run.aps_ok) / r.run.wall;
  bench::Table table = dist_table();
  for (const Row& r : rows) table.add(cells(o, r, alone, one_worker_rate));
  std::cout << "\n";
  table.print(std::cout);
  std::cout << "\none AP alone: " << fixed(alone, 3) << " s; load average at the end: " << bench::load_average()
            << std::endl;
  if (!o.keep && o.work.empty()) fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options o = parse(argc, argv);
  try {
    return run_benchmark(o);
  } catch (const std::exception& e) {
    std::cerr << "dist_bench: " << e.what() << "\n";
    return 1;
  }
}
