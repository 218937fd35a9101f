#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ and runs each for a while over a scratch copy
# of its seed corpus. Usage: fuzz/run.sh [seconds per target, default 30] [target ...]
# Targets are named without "_fuzz" (ini_file, utf8_decoder, ...); none named: all.
# Exits non-zero when any target reports a finding or fails to build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-30}
[[ $# -gt 0 ]] && shift
case $seconds in ''|*[!0-9]*) echo "run.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2;; esac

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-2}"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for f in "$here"/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); targets+=("$n"); done
fi

# Findings (crash-*, leak-*, timeout-*, oom-*) and the logs land here, outside the tree's
# committed files; the scratch corpora only live as long as the run.
findings="${FUZZ_FINDINGS:-$build/findings}"
mkdir -p "$findings"
scratch=$(mktemp -d -t kelvarro-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

failed=()
printf '%-22s %12s %8s  %s\n' target executions exit result
for t in "${targets[@]}"; do
  bin="$build/${t}_fuzz"
  if [[ ! -x $bin ]]; then echo "run.sh: no target '$t'" >&2; failed+=("$t"); continue; fi
  corpus="$scratch/$t"
  mkdir -p "$corpus"
  [[ -d $here/corpus/$t ]] && cp -R "$here/corpus/$t/." "$corpus/"
  mkdir -p "$findings/$t"
  log="$findings/$t.log"
  set +e
  "$bin" "$corpus" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$findings/$t/" ${FUZZ_FLAGS:-} >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [[ $rc -eq 0 ]]; then result=ok; else result="FINDING, see $log"; failed+=("$t"); fi
  printf '%-22s %12s %8s  %s\n' "$t" "${execs:-?}" "$rc" "$result"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "findings or failures: ${failed[*]} (inputs under $findings)" >&2
  exit 1
fi
