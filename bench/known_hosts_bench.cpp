// The host-key work of one SSH connection against a known-hosts file of 10,000 other
// hosts and against an empty one: the in-memory table (the key-type lookup before the
// key exchange and the check after it, for a host on record and for a first contact)
// and, for comparison, one parse of the file by libssh, which checking through libssh
// costs at least once per connection. No network is used.
#include <benchmark/benchmark.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "marrik/known_hosts_table.hpp"

namespace {

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// A random ed25519 public key as the file writes it.
marrik::HostKey random_key(std::mt19937& rng) {
  std::string blob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
  for (int i = 0; i < 32; ++i) blob += char(rng() & 0xff);
  return {"ssh-ed25519", base64(blob)};
}

std::string address(int i) {
  return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

// `n` lines for hosts 10.0.0.0 onwards, plain or hashed ("|1|salt|hmac" with made-up
// values: the lookup costs the same whether or not they would match).
std::string file_text(int n, bool hashed) {
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < n; ++i) {
    auto key = random_key(rng);
    std::string host = address(i);
    if (hashed) {
      std::string salt, mac;
      for (int j = 0; j < 20; ++j) salt += char(rng() & 0xff), mac += char(rng() & 0xff);
      host = "|1|" + base64(salt) + "|" + base64(mac);
    }
    text += host + " " + key.type + " " + key.base64 + "\n";
  }
  return text;
}

// One connection's lookups in the table: to a host on record, or to a new one that is
// then added (as the first contact of an accept-new run is).
void BM_TableLookupPerConnection(benchmark::State& state) {
  const int entries = int(state.range(0));
  const bool hashed = state.range(1) != 0;
  const bool first_contact = state.range(2) != 0;
  marrik::KnownHostsTable table;
  table.add_text(file_text(entries, hashed));
  std::mt19937 rng(11);
  const marrik::HostKey key = random_key(rng);
  table.add("192.168.0.1", key);
  int next = 0;
  for (auto _ : state) {
    std::string name = first_contact ? "172.16." + std::to_string(next / 256 % 256) + "." + std::to_string(next % 256)
                                     : std::string("192.168.0.1");
    if (first_contact && ++next % 65536 == 0) {
      state.PauseTiming();
      table = marrik::KnownHostsTable();
      table.add_text(file_text(entries, hashed));
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(table.key_types(name));
    auto verdict = table.check(name, key);
    if (verdict == marrik::KnownHostsTable::Verdict::unknown) table.add(name, key);
    benchmark::DoNotOptimize(verdict);
  }
  state.counters["entries"] = entries;
}
BENCHMARK(BM_TableLookupPerConnection)
    ->ArgNames({"entries", "hashed", "new"})
    ->Args({0, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1});

// Reading the file into a table: once per run (and per change of file).
void BM_TableLoad(benchmark::State& state) {
  const std::string text = file_text(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    marrik::KnownHostsTable table;
    table.add_text(text);
    benchmark::DoNotOptimize(table.size());
  }
}
BENCHMARK(BM_TableLoad)
    ->ArgNames({"entries", "hashed"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// One parse of the file by libssh, for a host that is not in it: what checking the key
// through libssh paid on each connection (the key exchange's own read came on top).
void BM_LibsshParsePerConnection(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("known_hosts_bench_" + std::to_string(::getpid()));
  {
    std::ofstream out(path);
    out << file_text(int(state.range(0)), false);
  }
  ssh_session s = ssh_new();
  ssh_options_set(s, SSH_OPTIONS_HOST, "192.168.0.1");
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, path.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  for (auto _ : state) benchmark::DoNotOptimize(ssh_session_has_known_hosts_entry(s));
  ssh_free(s);
  std::filesystem::remove(path);
  state.counters["entries"] = double(state.range(0));
}
BENCHMARK(BM_LibsshParsePerConnection)->ArgNames({"entries"})->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
