#!/usr/bin/env bash
# The fault fleet at benchmark size: builds the fault-fleet test in build/ and runs it
# with 2,000 APs (or the number given), one in ten of them faulty, over Telnet and SSH.
# The test program prints how long it took; it fails when an AP ends otherwise than its
# fault makes it end or a healthy AP's document differs from the fault-free run's.
#   bash bench/fault_fleet.sh [APS]
set -euo pipefail
cd "$(dirname "$0")/.."
aps="${1:-2000}"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target fault_fleet_test kelvarro >/dev/null
# Many connections at once: the descriptors limit must allow them.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
KELVARRO_FAULT_FLEET_APS="$aps" exec build/bin/fault_fleet_test
