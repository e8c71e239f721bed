#!/usr/bin/env bash
# The editor screen's refresh after a position report and after an edit, on storyboards of 10, 100
# and 1,000 segments with 20,000 cues, and find in that transcript (a key typed, the search). The
# position refresh must not grow with the cut: the last line, refresh_scaling=…, is the
# 1,000-segment figure over the 10-segment one.
#
#   bench/editor.sh [build folder]     (default: build/; editor_bench is built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench="$build/bench/editor_bench"
if [ ! -x "$bench" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target editor_bench
fi
# On one CPU: microsecond figures on a busy machine otherwise swing with every migration.
pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "$(($(nproc) - 1))")
fi
QT_QPA_PLATFORM=offscreen "${pin[@]}" "$bench"
