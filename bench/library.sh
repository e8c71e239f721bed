#!/usr/bin/env bash
# The library's figures. The scan of 1,000 recordings with 30-minute transcripts, against a bare
# parse of the same files with the same JSON library (library_bench). Card thumbnails 320 wide from
# a 1080p30 movie with a 2 s keyframe interval (recorded the way our capture host records), at 0 ms
# and 45 frames after a keyframe, through the host's movie service (thumbnail_bench), against the
# ffmpeg command line seeking before its input; and 100 card pictures asked for at once. Then the
# library's index on 10,000 recordings with 30-minute transcripts (library_index_bench): opening
# over a warm index until the first rows show, the refresh after 10 sidecars changed, a search for a
# word one transcript holds, and the first build of the index against the full scan it replaces.
#
#   bench/library.sh [build folder]     (default: build/; the programs are built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -x "$build/bench/library_bench" ] || [ ! -x "$build/bench/thumbnail_bench" ] ||
    [ ! -x "$build/bench/library_index_bench" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
    cmake --build "$build" --target library_bench thumbnail_bench library_index_bench
fi
echo "load: $(uptime)"
work=$(mktemp -d /tmp/brimloft-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

movie="$work/source.mp4"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi \
    -i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast -crf 23 -g 60 \
    -pix_fmt yuv420p -c:a aac "$movie"
mkdir "$work/cards"
for i in $(seq -w 1 100); do ln -s "$movie" "$work/cards/take $i.mp4"; done

# cli_ms SECONDS: median wall time of 7 runs of the command line's thumbnail at that time.
cli_ms() {
    local times=() run start end
    for run in 1 2 3 4 5 6 7; do
        start=$(date +%s%N)
        ffmpeg -nostdin -v error -y -ss "$1" -i "$movie" -frames:v 1 -vf scale=320:-2 "$work/cli.png"
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 4p | awk '{ printf "%.1f", $1 / 1000 }'
}
cli_at_0=$(cli_ms 0)
cli_at_45=$(cli_ms 3.5)
echo "cli_at_0_ms=$cli_at_0"
echo "cli_at_45_frames_ms=$cli_at_45"
ours=$("$build/bench/thumbnail_bench" "$movie" "$work/cards")
echo "$ours"
ours_at_0=$(echo "$ours" | sed -n 's/^ours_at_0_ms=//p')
ours_at_45=$(echo "$ours" | sed -n 's/^ours_at_45_frames_ms=//p')
hundred=$(echo "$ours" | sed -n 's/^ours_hundred_ms=//p')

scan=$("$build/bench/library_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | grep '_median')
echo "$scan"
scan_ms=$(echo "$scan" | grep BM_LibraryScan | cut -d, -f3)
parse_ms=$(echo "$scan" | grep BM_BareJsonParse | cut -d, -f3)

mkdir "$work/index"
indexed=$("$build/bench/library_index_bench" "$work/index")
echo "$indexed"
figure() { echo "$indexed" | sed -n "s/^$1=//p"; }
echo "load: $(uptime)"

awk -v scan="$scan_ms" -v parse="$parse_ms" -v c0="$cli_at_0" -v c45="$cli_at_45" \
    -v o0="$ours_at_0" -v o45="$ours_at_45" -v h="$hundred" -v open="$(figure open_ms)" \
    -v refresh="$(figure refresh_ms)" -v search="$(figure search_ms)" \
    -v full="$(figure full_scan_ms)" -v cold="$(figure cold_build_ms)" 'BEGIN {
    s0 = c0 / o0; s45 = c45 / o45
    printf "scan_ratio=%.2f thumb_speedup=%.1f hundred_vs_one_cli=%.2f open_ms=%.0f refresh_ms=%.0f search_ms=%.1f cold_ratio=%.2f\n",
        scan / parse, (s0 < s45 ? s0 : s45), h / c0, open, refresh, search, cold / full
}'
