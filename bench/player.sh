#!/usr/bin/env bash
# Playing a cut: our host's player (build/bench/player_bench, libmpv behind the player channel and
# the view) against the mpv command line on the same movie and the same 100-range EDL, on a private
# Xvfb and sound server. Two figures each: the time from loading the cut to the first report of
# playback (ours: "load", "seek" 0, "play" until the first "position"; the command line: process
# start until playback starts), and an exact seek to random points until the frame is shown (the
# same points for both). Medians over several rounds; last line: our figures over the command
# line's. Both draw with OpenGL at 960x540 (Mesa's llvmpipe on Xvfb) and play sound into the private
# PulseAudio server.
#
#   bench/player.sh [build folder]     (default: build/; player_bench is built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${BRIMLOFT_BENCH_ROUNDS:-7}
bench="$build/bench/player_bench"
if [ ! -x "$bench" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
    cmake --build "$build" --target player_bench
fi
if ! command -v mpv >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends mpv >/dev/null
fi

source "$root/scripts/services.sh"
work=$(mktemp -d /tmp/brimloft-bench.XXXXXX)
trap 'brimloft_stop_services; [ -n "${BRIMLOFT_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
brimloft_start_display "$work"
brimloft_start_session_bus
brimloft_start_sound "$work"
export HOME="$work" XDG_RUNTIME_DIR="$work"
# The command line renders with OpenGL through Mesa's software rasteriser, as our view does here.

# A recording-like movie: 60 s of 1920x1080 at 30 fps with sound, a keyframe every 2 s.
movie="$work/take one, final.mp4"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
    -f lavfi -i sine=frequency=440:duration=60 -c:v libx264 -preset veryfast -g 60 \
    -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -shortest "$movie"

# 100 ranges of 350 ms, each starting between keyframes, 600 ms apart: 35 s of cut.
plan="$work/plan.txt"
for i in $(seq 0 99); do echo "$((i * 600 + 137)) $((i * 600 + 487))"; done >"$plan"
edl=$("$bench" --edl "$movie" "$plan")
# Twenty seek targets spread over the cut by a fixed generator, the same for both players.
targets=$(awk 'BEGIN { x = 12345; for (i = 0; i < 20; i++) { x = (x * 1103515245 + 12345) % 2147483648;
    printf "%s%d", (i ? "," : ""), x % 34900 } }')

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Rounds alternate between the two players, so both see the same load on a shared machine. Each
# round is a fresh process for both: a cold start, as when the editor opens a recording.
: >"$work/ours_play"; : >"$work/ours_seek"; : >"$work/cli_play"; : >"$work/cli_seek"
for round in $(seq "$rounds"); do
    "$bench" "$movie" "$plan" 1 "$targets" >"$work/ours.out" 2>"$work/ours.err" \
        || { cat "$work/ours.err" >&2; exit 1; }
    sed -n 's/^play //p' "$work/ours.out" >>"$work/ours_play"
    sed -n 's/^seek //p' "$work/ours.out" >>"$work/ours_seek"

    start=$(date +%s%N)
    mpv --no-config --really-quiet --vo=gpu --gpu-sw=yes --hwdec=no --ao=pulse,null \
        --keep-open=yes --hr-seek=yes --osc=no --input-default-bindings=no --geometry=960x540 \
        --script="$root/bench/player_cli.lua" --script-opts="player_cli-targets=${targets//,/+}" \
        "$edl" 2>"$work/cli.err" | while IFS= read -r line; do
        case "$line" in
            playing) echo "$((($(date +%s%N) - start) / 1000))" >>"$work/cli_play" ;;
            seek\ *) echo "${line#seek }" >>"$work/cli_seek" ;;
        esac
    done
    echo "round $round done" >&2
done
[ -s "$work/cli_play" ] && [ -s "$work/cli_seek" ] \
    || { cat "$work/cli.err" >&2; echo "the mpv command line did not play" >&2; exit 1; }

ours_play=$(median <"$work/ours_play")
ours_seek=$(median <"$work/ours_seek")
cli_play=$(awk '{ printf "%.1f\n", $1 / 1000 }' "$work/cli_play" | median)
cli_seek=$(median <"$work/cli_seek")
echo "ours: load_to_first_position_ms=$ours_play (median of $(wc -l <"$work/ours_play"))" \
    "exact_seek_ms=$ours_seek (median of $(wc -l <"$work/ours_seek"))"
echo "mpv command line: start_to_playing_ms=$cli_play (median of $(wc -l <"$work/cli_play"))" \
    "exact_seek_ms=$cli_seek (median of $(wc -l <"$work/cli_seek"))"
awk -v a="$ours_play" -v b="$cli_play" -v c="$ours_seek" -v d="$cli_seek" \
    'BEGIN { printf "load_to_play_ratio=%.2f seek_ratio=%.2f\n", a / b, c / d }'
