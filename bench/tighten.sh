#!/usr/bin/env bash
# Pause search speed and accuracy: a 30-minute take of real speech (Debian's LibriVox test
# utterances, package pocketsphinx-testdata, each trimmed to its first and last sound) with
# silences of known lengths between the utterances and pink room noise at about -60 dBFS under
# everything, in a 1280x720 30 fps movie of a mostly still picture written with our capture host's file layout (H.264, AAC
# 160 kb/s stereo at 48 kHz in half-second fragments). Our host's "findSilences" (job pool, spans
# measured side by side) runs beside the ffmpeg command line's silencedetect with the same minimum
# length and the fixed threshold equivalent to the one our search settled on: silencedetect holds
# each sample's amplitude against it, where ours holds a 10 ms window's mean power, and the room
# noise's samples stand well above its mean power, so it gets our threshold plus 6 dB (of 0, 6, 9
# and 12 dB more, the one at which it finds the most of the inserted silences). Both run at the
# job pool's nice value (5).
#
# A found stretch matches an inserted silence when both its ends are within 100 ms of the
# silence's. recall = inserted silences longer than the minimum that a stretch matches / those
# silences; precision = stretches that match one / all stretches. Peak memory is the process's
# maximum resident size; ours is also measured on a 5-minute take cut from the same sound, to
# show that it does not grow with the take's length.
#
#   bench/tighten.sh [build folder]     (default: build/; silence_host is built when missing)
#   BRIMLOFT_BENCH_MINUTES=30           the take's length
# The takes are kept in <build>/bench-data between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
minutes=${BRIMLOFT_BENCH_MINUTES:-30}
min_ms=500
tool="$build/bench/silence_host"
if [ ! -x "$tool" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target silence_host
fi
data_in=/usr/share/pocketsphinx/test/data/librivox
[ -e "$data_in/transcription" ] || { echo "install pocketsphinx-testdata" >&2; exit 1; }
data="$build/bench-data"
mkdir -p "$data"
work=$(mktemp -d /tmp/brimloft-tighten-bench.XXXXXX)
trap '[ -n "${BRIMLOFT_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT

take="$data/tighten_${minutes}min.mp4"
truth="$data/tighten_${minutes}min.silences"
short="$data/tighten_${minutes}min_first5.mp4"
if [ ! -s "$take" ] || [ ! -s "$truth" ]; then
    echo "writing the ${minutes}-minute take (once)..."
    # Each utterance from its first to its last sound above -50 dBFS, so that the inserted
    # silences are the whole of the quiet between them.
    pieces=()
    for wav in "$data_in"/*.wav; do
        piece="$work/$(basename "$wav" .wav).wav"
        ffmpeg -nostdin -v error -y -i "$wav" -af "silenceremove=start_periods=1:start_threshold=-50dB,areverse,silenceremove=start_periods=1:start_threshold=-50dB,areverse" \
            -ar 48000 -ac 1 -c:a pcm_s16le "$piece"
        pieces+=("$piece")
    done
    # Silence lengths in turn: two below the minimum, five above it.
    lengths=(0.20 0.35 0.90 1.30 2.00 3.20 5.00)
    for length in "${lengths[@]}"; do
        ffmpeg -nostdin -v error -y -f lavfi -t "$length" -i anullsrc=r=48000:cl=mono \
            -c:a pcm_s16le "$work/silence_$length.wav"
    done
    : >"$work/list.txt"
    : >"$truth.tmp"
    at=0
    total=$((minutes * 60))
    i=0
    while awk -v at="$at" -v total="$total" 'BEGIN { exit !(at < total) }'; do
        piece=${pieces[$((i % ${#pieces[@]}))]}
        length=${lengths[$((i % ${#lengths[@]}))]}
        echo "file '$piece'" >>"$work/list.txt"
        at=$(awk -v at="$at" -v d="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$piece")" 'BEGIN { printf "%.6f", at + d }')
        echo "file '$work/silence_$length.wav'" >>"$work/list.txt"
        awk -v at="$at" -v d="$length" 'BEGIN { printf "%d %d\n", at * 1000 + 0.5, (at + d) * 1000 + 0.5 }' >>"$truth.tmp"
        at=$(awk -v at="$at" -v d="$length" 'BEGIN { printf "%.6f", at + d }')
        i=$((i + 1))
    done
    # Speech to end with: a silence at the very end would stretch to wherever the movie's last
    # frame ends.
    echo "file '${pieces[0]}'" >>"$work/list.txt"
    ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" \
        -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.008:seed=7" \
        -filter_complex "[0:a][1:a]amix=inputs=2:duration=first:normalize=0[a]" -map "[a]" \
        -c:a pcm_s16le "$work/sound.wav"
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -i "$work/sound.wav" \
        -map 0:v -map 1:a -shortest -c:v libx264 -preset ultrafast -crf 23 -g 60 \
        -pix_fmt yuv420p -c:a aac -b:a 160k -ar 48000 -ac 2 \
        -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 500000 "$take"
    ffmpeg -nostdin -v error -y -i "$take" -t 300 -c copy \
        -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 500000 "$short"
    mv "$truth.tmp" "$truth"
fi
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take")

# timed OUT ERR COMMAND...: runs it at nice 5, prints its wall time.
timed() {
    local out=$1 err=$2
    shift 2
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" nice -n 5 "$@" >"$out" 2>"$err" \
        || { cat "$err" >&2; exit 1; }
    awk '{ print $1 }' "$work/time"
}
peak_mb() { awk '{ printf "%.1f", $2 / 1024 }' "$work/time"; }
cpu_seconds() { awk '{ printf "%.1f", $3 + $4 }' "$work/time"; }

ours_s=$(timed "$work/ours.txt" "$work/ours.err" "$tool" "$take" "$min_ms")
ours_mb=$(peak_mb)
ours_cpu=$(cpu_seconds)
threshold=$(sed -n 's/.*threshold_db=\([-0-9.]*\).*/\1/p' "$work/ours.err")
floor=$(sed -n 's/.*floor_db=\([-0-9.]*\).*/\1/p' "$work/ours.err")
timed "$work/short.txt" "$work/short.err" "$tool" "$short" "$min_ms" >/dev/null
short_mb=$(peak_mb)

ref_s=$(timed /dev/null "$work/ref.err" ffmpeg -nostdin -hide_banner -nostats -i "$take" -vn \
    -af "silencedetect=noise=$(awk -v t="$threshold" 'BEGIN { print t + 6 }')dB:duration=$(awk -v m="$min_ms" 'BEGIN { print m / 1000 }')" \
    -f null -)
ref_mb=$(peak_mb)
ref_cpu=$(cpu_seconds)
# silencedetect's lines, as "startMs endMs" (a silence that runs to the end has no end line).
awk -v end="$length" '
    /silence_start:/ { start = $NF }
    /silence_end:/ { printf "%d %d\n", start * 1000 + 0.5, $5 * 1000 + 0.5; start = "" }
    END { if (start != "") printf "%d %d\n", start * 1000 + 0.5, end * 1000 + 0.5 }
' "$work/ref.err" >"$work/ref.txt"

# score FOUND: "recall precision" of FOUND's stretches against the inserted silences.
score() {
    awk -v min="$min_ms" '
        FNR == NR { if ($2 - $1 > min) { ts[++nt] = $1; te[nt] = $2 } next }
        { fs[++nf] = $1; fe[nf] = $2 }
        END {
            for (i = 1; i <= nt; i++) for (j = 1; j <= nf; j++)
                if (ts[i] - fs[j] <= 100 && fs[j] - ts[i] <= 100 && te[i] - fe[j] <= 100 && fe[j] - te[i] <= 100) {
                    hit[i] = 1; good[j] = 1
                }
            for (i = 1; i <= nt; i++) found += hit[i]
            for (j = 1; j <= nf; j++) right += good[j]
            printf "%.4f %.4f\n", (nt ? found / nt : 0), (nf ? right / nf : 0)
        }' "$truth" "$1"
}
read -r recall precision < <(score "$work/ours.txt")
read -r ref_recall ref_precision < <(score "$work/ref.txt")

echo "take: $(printf %.0f "$length") s, $(awk -v min="$min_ms" '$2 - $1 > min' "$truth" | wc -l) inserted silences over ${min_ms} ms;" \
    "floor ${floor} dBFS, threshold ${threshold} dBFS"
echo "ours: wall $ours_s s, cpu $ours_cpu s, peak $ours_mb MB (5-minute take: $short_mb MB)," \
    "$(wc -l <"$work/ours.txt") stretches, recall $recall, precision $precision"
echo "ref:  wall $ref_s s, cpu $ref_cpu s, peak $ref_mb MB, $(wc -l <"$work/ref.txt") stretches," \
    "recall $ref_recall, precision $ref_precision (ffmpeg -af silencedetect)"
echo "speedup=$(awk -v a="$ref_s" -v b="$ours_s" 'BEGIN { printf "%.2f", a / b }')" \
    "recall=$recall precision=$precision peak_mb=$ours_mb peak_mb_5min=$short_mb"
