#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test, then builds
# everything again with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test under them (with the fuzz corpora replayed). Each test program moves into a
# private network namespace of its own as it starts (tests/support/test_main.cpp), so
# ctest needs neither root nor free ports 22 and 23.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/package_check.sh build
bash scripts/sanitize.sh address
