#!/usr/bin/env bash
# What a kill costs a take: records a moving 1920x1080 display with a tone playing through the
# capture channel (host_test_peer's "record", the app's own path) on a private Xvfb and PulseAudio,
# kills the recorder with SIGKILL at a random moment between 2 and 6 s into the take, and compares
# the wall-clock time from the take's confirmed start to the kill with where the movie's picture
# ends (ffprobe). Prints each kill, then `kill_loss_median=… kill_loss_max=…` in seconds over all.
#
#   bench/kill_loss.sh [build folder] [kills] [fps]
#       (defaults: build/, 24 kills, 30 fps; host_test_peer is built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
kills=${2:-24}
fps=${3:-30}
peer="$build/tests/host/host_test_peer"
if [ ! -x "$peer" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target host_test_peer
fi

source "$root/scripts/packages.sh"
source "$root/scripts/services.sh"
work=$(mktemp -d /tmp/brimloft-kill.XXXXXX)
trap 'brimloft_stop_services; rm -rf "$work"' EXIT
brimloft_start_display "$work"
brimloft_start_session_bus
brimloft_start_sound "$work"
export HOME="$work" XDG_RUNTIME_DIR="$work"

"$peer" window "Moving picture" 0 0 1920 1080 >"$work/window.out" 2>/dev/null &
brimloft_pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/window.out" && break; sleep 0.1; done
ffmpeg -nostdin -v error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -f pulse tone &
brimloft_pids+=($!)

# microseconds since the epoch, the clock the peer prints its start on
now_us() { date +%s%6N; }

losses=()
for i in $(seq "$kills"); do
    movie="$work/take_$i.mp4"
    coproc recorder { exec "$peer" record "$movie" "$fps" 2>"$work/record_$i.err"; }
    recorder_pid=$recorder_PID
    read -r -t 30 word started <&"${recorder[0]}" || { echo "kill $i: no start" >&2; exit 1; }
    [ "$word" = recording ] || { echo "kill $i: $word $started" >&2; exit 1; }
    wait_ms=$((2000 + RANDOM % 4000))
    sleep "$(awk -v ms="$wait_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    killed=$(now_us)
    kill -KILL "$recorder_pid"
    wait "$recorder_pid" 2>/dev/null || true
    end=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time \
        -of csv=p=0 "$movie" | awk -F, '{ e = $1 + $2; if (e > m) m = e } END { printf "%.3f", m }')
    lost=$(awk -v k="$killed" -v s="$started" -v e="$end" 'BEGIN { printf "%.3f", (k - s) / 1e6 - e }')
    losses+=("$lost")
    echo "kill $i after $(awk -v k="$killed" -v s="$started" 'BEGIN { printf "%.3f", (k - s) / 1e6 }') s:" \
        "movie plays $end s, lost $lost s"
    rm -f "$movie" "$movie.journal"
done

printf '%s\n' "${losses[@]}" | sort -g | awk '
    { v[NR] = $1 }
    END {
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "kill_loss_median=%.3f kill_loss_max=%.3f kills=%d\n", median, v[NR], NR
    }'
