#!/usr/bin/env bash
# Builds the program and runs it on a ROM: tools/play.sh path/to/game.gbc [options]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
. tools/deps.sh
install_deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvath
rom="${1:-}"
[ $# -gt 0 ] && shift
if [ -n "$rom" ]; then exec ./build/quorvath --rom "$rom" "$@"; else exec ./build/quorvath "$@"; fi
