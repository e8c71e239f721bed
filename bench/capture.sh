#!/usr/bin/env bash
# Screen capture cost: records 20 s of a moving 1920x1080 display at 30 and at 60 fps, first with
# our capture host (host_test_peer's "take": the same capture threads the app uses), then with the
# ffmpeg command line (x11grab, libx264 at the same preset and CRF), on a private Xvfb. Prints CPU
# seconds, frames written against expected, repeated/dropped frames and file size for each, then
# one line of ratios (ours / command line).
# Then 20 s at 3840x2160 and 30 fps on a display of that size, of bands an X client moves with the
# X server's own fills (cheap for the server, so the source is not the limit), recorded at full
# size; the line of ratios gains frames_ratio_4k30= (frames written / frames asked, ours),
# frames_ratio_4k30_ref= (the same of the command line) and cpu_ratio_4k30= (ours / command line).
# Then the Wayland case on the headless Wayland desktop of the tests (scripts/wayland.sh): 20 s of
# the same moving picture at 30 fps through the desktop's screen-cast portal, recorded by our
# capture threads and by a GStreamer pipeline (pipewiresrc ! videoconvert ! x264enc
# speed-preset=ultrafast ! mp4mux) on a stream the portal opens the same way; prints
# wayland_cpu_ratio= (ours / GStreamer) and wayland_frames= (frames written / expected over the
# take's own length, which runs a little past the nominal seconds: the stop comes after them).
# The pipeline's ultrafast preset is a far cheaper encode than the one takes use, so a second
# GStreamer run at our preset and quality gives wayland_cpu_ratio_same_preset= beside it.
#
#   bench/capture.sh [build folder] [x11|wayland]
#       (default: build/ and both cases; host_test_peer is built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cases=${2:-x11 wayland}
seconds=${BRIMLOFT_BENCH_SECONDS:-20}
peer="$build/tests/host/host_test_peer"
if [ ! -x "$peer" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target host_test_peer
fi

source "$root/scripts/packages.sh"
source "$root/scripts/services.sh"
work=$(mktemp -d /tmp/brimloft-bench.XXXXXX)
trap 'brimloft_stop_services; rm -rf "$work"' EXIT
brimloft_start_display "$work"
export HOME="$work" XDG_RUNTIME_DIR="$work"

# The moving picture: a full-screen window of bars and a counter, redrawn about 60 times a second.
"$peer" window "Moving picture" 0 0 1920 1080 >"$work/window.out" 2>/dev/null &
brimloft_pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/window.out" && break; sleep 0.1; done

# cpu_seconds COMMAND...: runs it, prints user+system CPU seconds of it and its children.
cpu_seconds() {
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >"$work/out" 2>"$work/err"
    awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

frames_of() {
    ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
        -of csv=p=0 "$1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

declare -A cpu_ours cpu_ref dropped_ours dropped_ref frames_ours frames_ref

# x11_case NAME FPS WIDTH HEIGHT: one take of the whole display by each, at full size.
x11_case() {
    local name=$1 fps=$2 width=$3 height=$4
    local expected=$((fps * seconds)) ours="$work/ours_$1.mp4" ref="$work/ref_$1.mp4"
    local stats preset crf missed squeezed last dup drop

    cpu_ours[$name]=$(cpu_seconds "$peer" take "$ours" "$fps" "$seconds" "edge=$width")
    stats=$(grep frames_written "$work/out")
    preset=$(sed -n 's/.*preset=\([a-z]*\).*/\1/p' <<<"$stats")
    crf=$(sed -n 's/.*crf=\([0-9]*\).*/\1/p' <<<"$stats")
    missed=$(sed -n 's/.*frames_missed=\([0-9]*\).*/\1/p' <<<"$stats")
    squeezed=$(sed -n 's/.*frames_duplicated=\([0-9]*\).*/\1/p' <<<"$stats")
    dropped_ours[$name]=$missed
    frames_ours[$name]=$(frames_of "$ours")
    echo "ours $name: cpu ${cpu_ours[$name]} s, frames ${frames_ours[$name]}/$expected," \
        "repeated for missed captures $missed, late captures dropped $squeezed," \
        "size $(stat -c %s "$ours") bytes (preset $preset, crf $crf)"

    cpu_ref[$name]=$(cpu_seconds ffmpeg -nostdin -y -stats -v error -f x11grab -framerate "$fps" \
        -video_size "${width}x${height}" -draw_mouse 1 -i "$DISPLAY" -t "$seconds" \
        -c:v libx264 -preset "$preset" -crf "$crf" -g $((2 * fps)) -pix_fmt yuv420p \
        -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 500000 "$ref")
    last=$(tr '\r' '\n' <"$work/err" | grep 'dup=' | tail -1 || true)
    dup=$(sed -n 's/.*dup=\([0-9]*\).*/\1/p' <<<"$last")
    drop=$(sed -n 's/.*drop=\([0-9]*\).*/\1/p' <<<"$last")
    dropped_ref[$name]=${dup:-0}
    frames_ref[$name]=$(frames_of "$ref")
    echo "ref  $name: cpu ${cpu_ref[$name]} s, frames ${frames_ref[$name]}/$expected," \
        "repeated for missed captures ${dup:-0}, late captures dropped ${drop:-0}," \
        "size $(stat -c %s "$ref") bytes"
}

if [[ " $cases " == *" x11 "* ]]; then
x11_case 30 30 1920 1080
x11_case 60 60 1920 1080

brimloft_start_display "$work" 3840x2160
"$peer" pattern 3840 2160 >"$work/pattern.out" 2>/dev/null &
brimloft_pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/pattern.out" && break; sleep 0.1; done
x11_case 4k30 30 3840 2160

echo "cpu_ratio_30=$(ratio "${cpu_ours[30]}" "${cpu_ref[30]}")" \
    "cpu_ratio_60=$(ratio "${cpu_ours[60]}" "${cpu_ref[60]}")" \
    "dropped_ours_30=${dropped_ours[30]} dropped_ref_30=${dropped_ref[30]}" \
    "dropped_ours_60=${dropped_ours[60]} dropped_ref_60=${dropped_ref[60]}" \
    "frames_ratio_4k30=$(ratio "${frames_ours[4k30]}" $((30 * seconds)))" \
    "frames_ratio_4k30_ref=$(ratio "${frames_ref[4k30]}" $((30 * seconds)))" \
    "cpu_ratio_4k30=$(ratio "${cpu_ours[4k30]}" "${cpu_ref[4k30]}")"
fi
[[ " $cases " == *" wayland "* ]] || exit 0

# The Wayland case, as the desktop's user (the session bus and the portal refuse root).
source "$root/scripts/wayland.sh"
brimloft_wayland_install
brimloft_start_wayland "$work"
out="$work/wayland-out"
mkdir -p "$out"
chown "$BRIMLOFT_WAYLAND_USER:" "$out"
as_desktop_user="$root/scripts/wayland-run.sh"
"$as_desktop_user" "$peer" window "Moving picture" 0 0 1920 1080 >"$work/wl-window.out" 2>/dev/null &
brimloft_pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/wl-window.out" && break; sleep 0.1; done

fps=30
cpu_wl_ours=$(cpu_seconds "$as_desktop_user" "$peer" portal-take "$out/ours.mp4" "$fps" "$seconds")
stats=$(grep frames_written "$work/out")
written=$(sed -n 's/.*frames_written=\([0-9]*\).*/\1/p' <<<"$stats")
repeated=$(sed -n 's/.*frames_repeated=\([0-9]*\).*/\1/p' <<<"$stats")
duration_ms=$(sed -n 's/.*duration_ms=\([0-9]*\).*/\1/p' <<<"$stats")
preset=$(sed -n 's/.*preset=\([a-z]*\).*/\1/p' <<<"$stats")
crf=$(sed -n 's/.*crf=\([0-9]*\).*/\1/p' <<<"$stats")
expected=$(awk -v ms="$duration_ms" -v fps="$fps" 'BEGIN { printf "%.1f", ms * fps / 1000 }')
echo "ours wayland $fps fps: cpu $cpu_wl_ours s, frames $(frames_of "$out/ours.mp4")/$expected" \
    "over ${duration_ms} ms (written $written, repeating an unchanged picture $repeated)," \
    "size $(stat -c %s "$out/ours.mp4") bytes (preset $preset, crf $crf)"
cpu_wl_ref=$(cpu_seconds "$as_desktop_user" "$peer" portal-gst "$out/ref.mp4" "$seconds")
echo "ref  wayland (GStreamer, ultrafast): cpu $cpu_wl_ref s, frames $(frames_of "$out/ref.mp4")," \
    "size $(stat -c %s "$out/ref.mp4") bytes"
cpu_wl_same=$(cpu_seconds "$as_desktop_user" "$peer" portal-gst "$out/same.mp4" "$seconds" \
    "$preset" "$crf")
echo "ref  wayland (GStreamer, preset $preset, crf $crf): cpu $cpu_wl_same s," \
    "frames $(frames_of "$out/same.mp4"), size $(stat -c %s "$out/same.mp4") bytes"
echo "wayland_cpu_ratio=$(ratio "$cpu_wl_ours" "$cpu_wl_ref")" \
    "wayland_cpu_ratio_same_preset=$(ratio "$cpu_wl_ours" "$cpu_wl_same")" \
    "wayland_frames=$(ratio "$(frames_of "$out/ours.mp4")" "$expected")"
