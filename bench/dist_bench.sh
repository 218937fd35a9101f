#!/usr/bin/env bash
# The benchmark of distributed runs, one command: builds kelvarro, the lab and the
# benchmark driver in build/, then runs the driver in a private network namespace
# against the built programs. Options go to the driver (bash bench/dist_bench.sh --help
# lists them), e.g. bash bench/dist_bench.sh --aps 200 --latency-ms 20 --workers 1,2
# KELVARRO_BENCH_BUILD names another build folder (for a before/after comparison).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${KELVARRO_BENCH_BUILD:-build}"
if [ -z "${KELVARRO_BENCH_BUILD:-}" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target dist_bench kelvarro kelvarro-devsim >/dev/null
fi
# The lab holds a listener per AP besides every session, so a large fleet needs more
# descriptors than a usual hard limit allows: root raises it to the system's ceiling,
# anyone else takes the hard limit as it is.
if [ "$(id -u)" -eq 0 ]; then
  ulimit -Hn "$(cat /proc/sys/fs/nr_open)" 2>/dev/null || true
fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec bash scripts/netns.sh "$top/build/bin/dist_bench" \
  --kelvarro "$(cd "$build" && pwd)/bin/kelvarro" --devsim "$(cd "$build" && pwd)/bin/kelvarro-devsim" "$@"
