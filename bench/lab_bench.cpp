// The device lab at fleet scale. One lab of 2,000 generated devices (2 controllers,
// 1,998 APs) serves the benchmarks below; clients run in this process with the same
// plain clients the tests use (libssh for SSH, a raw socket for Telnet).
//
//   SessionsSsh/SessionsTelnet: client threads run one whole session to every device
//     of the fleet (connect, log in, enable, the version command, disconnect);
//     reports devices served, sessions per second and CPU per session: the lab's own
//     (its threads' CPU clocks) and the whole process's (getrusage, lab plus clients).
//   ApPollSsh/ApPollTelnet: one session to every AP as the poller runs it: log in,
//     enable, paging off, a dozen of the commands an AP's command list holds, "exit".
//   ConcurrentSsh: 1,000 SSH sessions to 1,000 APs logged in and held open at once,
//     each then runs "show version" while all stay open; reports how many made it.
//
// lab_cpu_us_per_session is the figure later poller benchmarks subtract to get the
// poller's own cost. With LAB_BENCH_STATE set to a folder, the lab keeps its host keys
// and transcripts there, as the lab program does (the first run makes the keys).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace {

using namespace std::chrono_literals;
using devsim::Device;

constexpr int kClientThreads = 4;

// Built on first use and kept for the whole run: binding 4,000 listeners and
// making 2,000 host keys is set-up, not what is measured.
devsim::Lab& lab() {
  static devsim::Lab* instance = [] {
    devsim::FleetPlan plan;
    plan.gen1_controllers = 1;
    plan.gen2_controllers = 1;
    plan.aps_per_controller = 999;
    plan.telnet_port = 0;  // ports of the system's choosing: no root needed, no clash
    plan.ssh_port = 0;
    devsim::LabOptions options;
    if (const char* state = std::getenv("LAB_BENCH_STATE"); state != nullptr && *state != '\0')
      options.state_dir = state;
    return new devsim::Lab(devsim::generate_fleet(plan), options);
  }();
  return *instance;
}

std::vector<Device*> aps() {
  std::vector<Device*> out;
  for (const auto& d : lab().devices())
    if (devsim::is_ap(d->kind)) out.push_back(d.get());
  return out;
}

std::chrono::nanoseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto tv = [](timeval t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

long max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The two plain clients behind one face, so one walk serves both transports.
struct Client {
  virtual ~Client() = default;
  virtual void send(const std::string& text) = 0;
  virtual void read_until(const std::string& text) = 0;
};

struct SshClient : Client {
  devsim::SshShellClient c;
  explicit SshClient(const Device& d) : c(d.address, *d.ssh_port) {
    if (!c.login(d.user, d.password)) throw std::runtime_error("password refused");
    c.open_shell();
  }
  void send(const std::string& text) override { c.send(text); }
  void read_until(const std::string& text) override { c.read_until(text, 30s); }
};

struct TelnetClient : Client {
  devsim::RawTelnetClient c;
  explicit TelnetClient(const Device& d) : c(d.address, *d.telnet_port) {}
  void send(const std::string& text) override { c.send(text); }
  void read_until(const std::string& text) override { c.read_until(text, 30s); }
};

// One session as the poller runs it, shortened to one command: connect, log in
// (and enable, where the kind has it), the kind's version command, disconnect.
template <typename Transport>
void session(const Device& d) {
  constexpr bool ssh = std::is_same_v<Transport, SshClient>;
  Transport client(d);
  if (d.kind == devsim::DeviceKind::Gen1Controller) {
    client.read_until("User: ");  // asked inside the SSH shell as well
    client.send(d.user + "\n");
    client.read_until("Password:");
    client.send(d.password + "\n");
    client.read_until(d.prompt + " >");
    client.send("show sysinfo\n");
    client.read_until(d.prompt + " >");
    return;
  }
  const std::string eol = ssh ? "\r" : "\n";
  if (!ssh) {
    client.read_until("Username: ");
    client.send(d.user + "\n");
    client.read_until("Password: ");
    client.send(d.password + "\n");
  }
  client.read_until(d.prompt + ">");
  client.send("enable" + eol);
  client.read_until("Password: ");
  client.send(d.enable_password + "\n");
  client.read_until(d.prompt + "#");
  client.send("show version" + eol);
  client.read_until(d.prompt + "#");
}

// The commands of an AP poll: a Vorsk command list's, with a filter, a command the
// AP does not know and the certificate store.
const std::vector<std::string>& poll_commands() {
  static const std::vector<std::string> commands{
      "show version",      "show inventory",      "show clock",         "show boot | i BOOT",
      "show file systems", "dir flash:",          "show capwap join-state", "show radio summary",
      "show flash cores",  "show logging",        "show crypto pki cert"};
  return commands;
}

// One AP poll: log in, enable, paging off, the commands, "exit".
template <typename Transport>
void poll_session(const Device& d) {
  constexpr bool ssh = std::is_same_v<Transport, SshClient>;
  const std::string eol = ssh ? "\r" : "\n";
  Transport client(d);
  if (!ssh) {
    client.read_until("Username: ");
    client.send(d.user + "\n");
    client.read_until("Password: ");
    client.send(d.password + "\n");
  }
  const std::string prompt = d.prompt + "#";
  client.read_until(d.prompt + ">");
  client.send("enable" + eol);
  client.read_until("Password: ");
  client.send(d.enable_password + "\n");
  client.read_until(prompt);
  client.send("terminal length 0" + eol);
  client.read_until(prompt);
  for (const auto& command : poll_commands()) {
    client.send(command + eol);
    client.read_until(prompt);
  }
  client.send("exit" + eol);
}

// Sessions to every device of `targets` in turn, from several client threads.
template <typename Transport>
void run_sessions(benchmark::State& state, const std::vector<Device*>& targets,
                  void (*one_session)(const Device&)) {
  const long total = state.range(0);
  std::vector<long> sessions_before;
  for (const auto& d : targets) sessions_before.push_back(d->sessions);
  std::atomic<long> ok{0}, failed{0};
  std::string first_error;
  std::mutex error_mutex;
  auto lab_before = lab().cpu_time();
  auto process_before = process_cpu();

  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int t = 0; t < kClientThreads; ++t) {
      clients.emplace_back([&, t] {
        for (long i = t; i < total; i += kClientThreads) {
          try {
            one_session(*targets[static_cast<std::size_t>(i) % targets.size()]);
            ++ok;
          } catch (const std::exception& e) {
            ++failed;
            std::lock_guard lock(error_mutex);
            if (first_error.empty()) first_error = e.what();
          }
        }
      });
    }
    for (auto& c : clients) c.join();
  }
  // The lab's threads add their CPU time when their connection ends.
  if (!lab().wait_idle(60s)) state.SkipWithError("the lab did not finish its sessions");

  double sessions = static_cast<double>(ok + failed);
  long served = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) served += targets[i]->sessions > sessions_before[i];
  state.counters["devices_served"] = static_cast<double>(served);
  state.counters["sessions"] = sessions;
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["sessions_per_s"] = benchmark::Counter(static_cast<double>(ok), benchmark::Counter::kIsRate);
  state.counters["lab_cpu_us_per_session"] =
      std::chrono::duration<double, std::micro>(lab().cpu_time() - lab_before).count() / sessions;
  state.counters["process_cpu_us_per_session"] =
      std::chrono::duration<double, std::micro>(process_cpu() - process_before).count() / sessions;
  state.counters["max_rss_mib"] = static_cast<double>(max_rss_mib());
  if (!first_error.empty()) state.SetLabel("first failure: " + first_error);
}

std::vector<Device*> all_devices() {
  std::vector<Device*> out;
  for (const auto& d : lab().devices()) out.push_back(d.get());
  return out;
}

void SessionsSsh(benchmark::State& state) { run_sessions<SshClient>(state, all_devices(), session<SshClient>); }
void SessionsTelnet(benchmark::State& state) {
  run_sessions<TelnetClient>(state, all_devices(), session<TelnetClient>);
}
void ApPollSsh(benchmark::State& state) { run_sessions<SshClient>(state, aps(), poll_session<SshClient>); }
void ApPollTelnet(benchmark::State& state) { run_sessions<TelnetClient>(state, aps(), poll_session<TelnetClient>); }

void ConcurrentSsh(benchmark::State& state) {
  const auto targets = aps();
  const std::size_t wanted = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<devsim::SshShellClient>> open(wanted);
  std::atomic<long> opened{0}, answered{0};
  std::size_t peak = 0;
  auto lab_before = lab().cpu_time();

  for (auto _ : state) {
    auto each = [&](auto work) {
      std::vector<std::thread> clients;
      for (int t = 0; t < kClientThreads; ++t)
        clients.emplace_back([&, t] {
          for (std::size_t i = static_cast<std::size_t>(t); i < wanted; i += kClientThreads) work(i);
        });
      for (auto& c : clients) c.join();
    };
    each([&](std::size_t i) {
      const Device& ap = *targets[i % targets.size()];
      try {
        auto c = std::make_unique<devsim::SshShellClient>(ap.address, *ap.ssh_port);
        if (!c->login(ap.user, ap.password)) return;
        c->open_shell();
        c->read_until(ap.prompt + ">", 30s);
        open[i] = std::move(c);
        ++opened;
      } catch (const std::exception&) {
      }
    });
    peak = lab().live_connections();
    // Every session still open answers a command while all the others are held.
    each([&](std::size_t i) {
      if (!open[i]) return;
      const Device& ap = *targets[i % targets.size()];
      try {
        open[i]->send("show version\r");
        open[i]->read_until(ap.prompt + ">", 30s);
        ++answered;
      } catch (const std::exception&) {
      }
    });
    open.clear();
  }
  lab().wait_idle(60s);
  state.counters["wanted"] = static_cast<double>(wanted);
  state.counters["opened"] = static_cast<double>(opened);
  state.counters["live_at_peak"] = static_cast<double>(peak);
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["lab_cpu_us_per_session"] =
      std::chrono::duration<double, std::micro>(lab().cpu_time() - lab_before).count() / static_cast<double>(wanted);
  state.counters["max_rss_mib"] = static_cast<double>(max_rss_mib());
  if (static_cast<std::size_t>(answered) != wanted) state.SetLabel("not every session was served");
}

void FleetSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lab().devices().size());
  state.counters["devices"] = static_cast<double>(lab().devices().size());
  state.counters["aps"] = static_cast<double>(aps().size());
}

BENCHMARK(FleetSize)->Iterations(1);
BENCHMARK(SessionsSsh)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SessionsTelnet)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ApPollSsh)->Arg(1998)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ApPollTelnet)->Arg(1998)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConcurrentSsh)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
