#!/usr/bin/env bash
# Benchmark: frames per second of whole runs of the program (DMG, 3600 frames
# by default), in the benchmark mode (--benchmark) and at full accuracy
# (--headless --no-audio), on cpu_instrs.gb and two workload ROMs assembled
# from benchmarks/workloads (rom_banks: busy code in switchable banks with the
# LCD on; halt_idle: a game idling in HALT between frames).
#
#   tools/bench.sh [options] [ROM]
#     --against REV    also build REV (in a temporary folder, removed after)
#                      and run both programs in alternation; prints the median
#                      frames per second of each, their ratio, peak RSS, the
#                      ratio of median CPU times and that of the best runs
#     --rev REV        the new side is REV, built the same way, instead of
#                      this tree (built in build/)
#     --runs N         runs per program, workload and mode (default 5)
#     --frames N       frames per run (default 3600)
#     --mode M         benchmark, full or both (default both)
#     --workload W     cpu_instrs, rom_banks, halt_idle or all (default all);
#                      a ROM path given instead runs that ROM alone
#
# The workload ROMs need sdasgb, sdldgb and makebin (Debian package sdcc).
# Timings are wall clock; on a shared machine compare only figures taken side
# by side in one run of this script.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

against=""
rev=""
runs=5
frames=3600
mode="both"
workload="all"
rom=""
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against="$2"; shift 2 ;;
    --rev) rev="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --mode) mode="$2"; shift 2 ;;
    --workload) workload="$2"; shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) rom="$1"; shift ;;
  esac
done

case "$mode" in
  benchmark) modes=(benchmark) ;;
  full) modes=(full) ;;
  both) modes=(benchmark full) ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
jobs=8
[ "$(nproc)" -lt "$jobs" ] && jobs="$(nproc)"

roms_dir="${GB_ROMS_DIR:-}"
if [ -z "$roms_dir" ]; then
  for d in "$here/../shared/roms" "$here/../../shared/roms"; do
    if [ -d "$d" ]; then roms_dir="$d"; break; fi
  done
fi

assemble() {  # name, makebin options...
  local name="$1"; shift
  for tool in sdasgb sdldgb makebin; do
    command -v "$tool" >/dev/null || { echo "$tool is needed for the workload ROMs (package sdcc)" >&2; exit 1; }
  done
  sdasgb -o "$work/$name.rel" "$here/benchmarks/workloads/$name.s"
  sdldgb -i "$work/$name.ihx" "$work/$name.rel" >/dev/null
  makebin -Z "$@" "$work/$name.ihx" "$work/$name.gb"
}

names=()
paths=()
add_workload() {
  case "$1" in
    cpu_instrs)
      [ -n "$roms_dir" ] || { echo "test ROMs not found; set GB_ROMS_DIR" >&2; exit 1; }
      names+=(cpu_instrs); paths+=("$roms_dir/blargg/cpu_instrs/cpu_instrs.gb") ;;
    rom_banks) assemble rom_banks -yt 1 -yo 4 -yn RBANKS; names+=(rom_banks); paths+=("$work/rom_banks.gb") ;;
    halt_idle) assemble halt_idle -yn HIDLE; names+=(halt_idle); paths+=("$work/halt_idle.gb") ;;
    *) echo "unknown workload: $1" >&2; exit 2 ;;
  esac
}
if [ -n "$rom" ]; then
  names=("$(basename "$rom" .gb)"); paths=("$rom")
elif [ "$workload" = all ]; then
  for w in cpu_instrs rom_banks halt_idle; do add_workload "$w"; done
else
  add_workload "$workload"
fi

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$2" -j"$jobs" --target quorvath >/dev/null
}

build_rev() {  # revision, folder
  mkdir -p "$2/src"
  git -C "$here" archive "$1" | tar -x -C "$2/src"
  echo "building $1 ..." >&2
  build "$2/src" "$2/build"
}

if [ -n "$rev" ]; then
  build_rev "$rev" "$work/new"
  new="$work/new/build/quorvath"
  new_name="$(git -C "$here" rev-parse --short "$rev")"
else
  build "$here" "$here/build"
  new="$here/build/quorvath"
  new_name="$(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD -- || echo '+changes')"
fi
old=""
if [ -n "$against" ]; then
  build_rev "$against" "$work/old"
  old="$work/old/build/quorvath"
fi

# One run: prints wall seconds, CPU seconds and peak RSS in KiB.
run_once() {  # program, mode, rom
  local flags=(--benchmark)
  [ "$2" = full ] && flags=(--headless --no-audio)
  local t0="$EPOCHREALTIME"
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$1" "${flags[@]}" --model dmg --limit-frames "$frames" \
    --rom "$3" >/dev/null 2>&1 || { echo "run failed: $1 ${flags[*]} $3" >&2; exit 1; }
  local t1="$EPOCHREALTIME"
  awk -v a="$t0" -v b="$t1" '{ printf "%.6f %.2f %d\n", b - a, $1 + $2, $3 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
min_of() { sort -g | head -n 1; }
column_of() { awk -v c="$1" '{ print $c }'; }
max_of() { sort -g | tail -n 1; }

if [ -n "$old" ]; then
  printf "old: %s   new: %s   %d runs each, %d frames\n" "$against" "$new_name" "$runs" "$frames"
  printf "%-12s %-9s %10s %10s %7s %10s %10s %9s %10s\n" workload mode "old fps" "new fps" ratio "old RSS" "new RSS" \
    "cpu ratio" "best ratio"
else
  printf "%s, %d runs, %d frames\n" "$new_name" "$runs" "$frames"
  printf "%-12s %-9s %10s %10s\n" workload mode fps "peak RSS"
fi
for i in "${!names[@]}"; do
  for m in "${modes[@]}"; do
    : >"$work/old.times"; : >"$work/new.times"
    for ((r = 0; r < runs; r++)); do
      if [ -z "$old" ]; then
        run_once "$new" "$m" "${paths[$i]}" >>"$work/new.times"
      elif [ $((r % 2)) -eq 0 ]; then
        run_once "$old" "$m" "${paths[$i]}" >>"$work/old.times"
        run_once "$new" "$m" "${paths[$i]}" >>"$work/new.times"
      else
        run_once "$new" "$m" "${paths[$i]}" >>"$work/new.times"
        run_once "$old" "$m" "${paths[$i]}" >>"$work/old.times"
      fi
    done
    new_s="$(column_of 1 <"$work/new.times" | median)"
    new_rss="$(column_of 3 <"$work/new.times" | max_of)"
    if [ -z "$old" ]; then
      awk -v n="${names[$i]}" -v m="$m" -v f="$frames" -v s="$new_s" -v k="$new_rss" \
        'BEGIN { printf "%-12s %-9s %10.1f %6.1f MiB\n", n, m, f / s, k / 1024 }'
    else
      old_s="$(column_of 1 <"$work/old.times" | median)"
      old_rss="$(column_of 3 <"$work/old.times" | max_of)"
      old_cpu="$(column_of 2 <"$work/old.times" | median)"
      new_cpu="$(column_of 2 <"$work/new.times" | median)"
      old_best="$(column_of 1 <"$work/old.times" | min_of)"
      new_best="$(column_of 1 <"$work/new.times" | min_of)"
      awk -v n="${names[$i]}" -v m="$m" -v f="$frames" -v os="$old_s" -v ns="$new_s" -v ok="$old_rss" \
        -v nk="$new_rss" -v oc="$old_cpu" -v nc="$new_cpu" -v ob="$old_best" -v nb="$new_best" 'BEGIN {
          if (nc <= 0) nc = 0.01
          printf "%-12s %-9s %10.1f %10.1f %6.3fx %6.1f MiB %6.1f MiB %8.3fx %9.3fx\n", n, m, f / os, f / ns, os / ns,
            ok / 1024, nk / 1024, oc / nc, ob / nb }'
    fi
  done
done
