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
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_command_line.hpp"
#include "bench/bench_fleet.hpp"
#include "bench/bench_process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bench::fixed;
using bench::load_average;
using bench::RunResult;
using bench::split_list;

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

struct Options : bench::CommonOptions {
  Options() {
    aps = 2000;
    latency_ms = 20;
    concurrent = 200;
    run_limit_s = 900;
  }
  std::vector<std::string> kinds{"vorsk", "tillo", "tillo_qca", "tillo_bcm"};
  std::string transport = "ssh";
  std::vector<std::string> cases{"fleet", "large", "known-hosts"};
  std::vector<long> large_mib{1, 4, 16};
  long known_entries = 10000;
};

Options parse(int argc, char** argv) {
  const bench::CommandLine cli("fleet_bench", kUsage);
  Options o;
  cli.read(argc, argv, o, [&](const std::string& option, const std::string& value) {
    if (option == "--known-hosts-entries") {
      o.known_entries = cli.number(option, value, 0, 10'000'000);
    } else if (option == "--transport") {
      if (value != "ssh" && value != "telnet") cli.error("--transport is ssh or telnet");
      o.transport = value;
    } else if (option == "--kinds") {
      o.kinds = value == "all" ? Options{}.kinds : bench::split_list(value);
      for (const auto& k : o.kinds)
        if (k != "vorsk" && k != "tillo" && k != "tillo_qca" && k != "tillo_bcm") cli.error("unknown AP kind " + k);
      if (o.kinds.empty()) cli.error("--kinds names no kind");
    } else if (option == "--cases") {
      o.cases = bench::split_list(value);
      for (const auto& c : o.cases)
        if (c != "fleet" && c != "large" && c != "known-hosts") cli.error("unknown case " + c);
    } else if (option == "--large-mib") {
      o.large_mib.clear();
      for (const auto& s : bench::split_list(value)) o.large_mib.push_back(cli.number(option, s, 1, 1024));
    } else {
      return false;
    }
    return true;
  });
  return o;
}

bool wanted(const Options& o, const std::string& c) {
  return std::find(o.cases.begin(), o.cases.end(), c) != o.cases.end();
}

// One kelvarro run in dir with config.ini, its report read back.
RunResult run_kelvarro(const Options& o, const bench::LabProcess& lab, const fs::path& dir, const std::string& label) {
  RunResult r =
      bench::run_kelvarro(o.kelvarro, [&lab] { return lab.cpu(); }, dir, label, std::chrono::seconds(o.run_limit_s));
  if (r.killed) std::cerr << "fleet_bench: " << label << ": killed after " << o.run_limit_s << " s\n";
  return r;
}

bench::Table fleet_table() {
  return bench::Table({"case", "APs", "wall s", "ideal s", "ratio", "poller ms/AP", "lab ms/AP", "peak RSS MiB",
                       "peak fds", "APs ok", "note"});
}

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
  json doc = bench::controller_fleet("fleet", o.aps, o.kinds, o.latency_ms, o.transport);
  bench::add_one_ap_controller(doc, "solo", 1);
  for (std::size_t i = 0; i < o.large_mib.size(); ++i) {
    bench::add_one_ap_controller(doc, "big" + std::to_string(o.large_mib[i]), int(i) + 2,
                                 {{"large_output", {{"command", "show logg"}, {"bytes", o.large_mib[i] << 20}}}});
    bench::add_one_ap_controller(
        doc, "blank" + std::to_string(o.large_mib[i]), int(i + o.large_mib.size()) + 2,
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

int run_benchmark(const Options& o) {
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
  bench::LabProcess lab(o.devsim, dir / "fleet.json", dir);

  bench::Table table = fleet_table();
  const fs::path known = dir / "known_hosts";
  fs::remove(known);
  // One AP alone, twice (the first records its host key), the second taken.
  write_config(o, dir, "solo", bench::address_of(doc, "solo"), 1);
  run_kelvarro(o, lab, dir, "solo-first");
  const RunResult solo = run_kelvarro(o, lab, dir, "solo");
  const double alone = solo.ap_seconds.count("solo-ap") ? solo.ap_seconds.at("solo-ap") : 0;
  table.add(row("one AP alone", 1, solo, std::nullopt, "AP " + fixed(alone, 3) + " s"));
  const double ideal = std::ceil(double(o.aps) / double(o.concurrent)) * alone;

  RunResult known_run;
  if (wanted(o, "fleet") || wanted(o, "known-hosts")) {
    write_config(o, dir, "fleet", bench::address_of(doc, "fleet"), o.concurrent);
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
        write_config(o, dir, name, bench::address_of(doc, name), 1);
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
    return run_benchmark(o);
  } catch (const std::exception& e) {
    std::cerr << "fleet_bench: " << e.what() << "\n";
    return 1;
  }
}
