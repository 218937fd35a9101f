#!/usr/bin/env bash
# The fleet benchmark, one command: builds kelvarro, the lab and the benchmark driver
# in build/, then runs the driver in a private network namespace against the built
# programs. Options go to the driver (bash bench/fleet_bench.sh --help lists them),
# e.g. bash bench/fleet_bench.sh --aps 2000 --latency-ms 100 --cases fleet
# KELVARRO_BENCH_BUILD names another build folder (for a before/after comparison).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${KELVARRO_BENCH_BUILD:-build}"
if [ -z "${KELVARRO_BENCH_BUILD:-}" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target fleet_bench kelvarro kelvarro-devsim >/dev/null
fi
# Many connections at once: the descriptors limit must allow them.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec bash scripts/netns.sh "$top/build/bin/fleet_bench" \
  --kelvarro "$(cd "$build" && pwd)/bin/kelvarro" --devsim "$(cd "$build" && pwd)/bin/kelvarro-devsim" "$@"
