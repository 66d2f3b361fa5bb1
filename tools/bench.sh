#!/usr/bin/env bash
# Benchmark: 3600 frames of cpu_instrs.gb on DMG in the benchmark mode, timed
# as a whole process. Prints frames per second.
#   tools/bench.sh [path/to/cpu_instrs.gb]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
rom="${1:-$here/../shared/roms/blargg/cpu_instrs/cpu_instrs.gb}"
frames=3600
if [ ! -x build/quorvath ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target quorvath >/dev/null
fi
timing="$(mktemp)"
trap 'rm -f "$timing"' EXIT
/usr/bin/time -f "%e" -o "$timing" ./build/quorvath --benchmark --model dmg --limit-frames "$frames" --rom "$rom" \
  >/dev/null 2>&1
seconds="$(tail -n 1 "$timing")"
awk -v f="$frames" -v s="$seconds" 'BEGIN {
  if (s <= 0) s = 0.01
  printf "%d frames in %.2f s: %.1f frames per second\n", f, s, f / s
}'
