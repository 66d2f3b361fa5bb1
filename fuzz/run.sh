#!/usr/bin/env bash
# Builds the fuzzing harnesses with clang's libFuzzer (in build-fuzz), makes
# their seed corpora with the program's own writers and runs each harness
# for SECONDS (default 60). Inputs that reach new code are kept in
# build-fuzz/corpus/<harness>; a crash, leak, failed check or hang ends the
# run with status 1, its input in build-fuzz/artifacts.
#
#   fuzz/run.sh [SECONDS] [HARNESS...]   harnesses: state_load data_mod input_script preferences
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(state_load data_mod input_script preferences)
jobs=${JOBS:-$(nproc)}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGB_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null

out=build-fuzz
rm -rf "$out/seeds"
if ! "$out/fuzz/fuzz_make_seeds" "$out/seeds" >"$out/make_seeds.log" 2>&1; then
  cat "$out/make_seeds.log"
  exit 1
fi
mkdir -p "$out/artifacts" "$out/logs"
status=0
for h in "${harnesses[@]}"; do
  mkdir -p "$out/corpus/$h"
  log="$out/logs/$h.log"
  if "$out/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
       -artifact_prefix="$out/artifacts/$h-" "$out/corpus/$h" "$out/seeds/$h" >"$log" 2>&1; then
    echo "fuzz_$h: $(grep -Eo 'Done [0-9]+ runs' "$log" | tail -1) in ${seconds} s"
  else
    echo "fuzz_$h FAILED (log: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
