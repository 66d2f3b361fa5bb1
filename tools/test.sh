#!/usr/bin/env bash
# Builds everything and runs every test, then every test that needs no ROM
# or process (unit, engine and host) again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzzing harness
# for a few seconds. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
install_deps

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGB_SANITIZE=ON -DGB_UNIT_TESTS_ONLY=ON >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

# A few seconds of each fuzzing harness, where clang's libFuzzer is at hand.
if command -v clang++ >/dev/null 2>&1; then
  JOBS="$jobs" fuzz/run.sh 5
fi
