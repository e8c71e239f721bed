#!/usr/bin/env bash
# Speech recognition speed and quality: a few minutes of Debian's LibriVox test utterances
# (package pocketsphinx-testdata) with silence between them, transcribed by our host (the
# "transcribe" call on a 30 fps movie with AAC sound, chunks recognised side by side on the job
# pool) and by a single-threaded pocketsphinx_continuous run of the same model on the same sound.
# Both run at the job pool's lower priority (nice 10), so neither is favoured on a busy machine.
# Prints each side's real-time factor (wall time / sound length) and word error rate against the
# known text (word-level Levenshtein, case and punctuation ignored), then one line of results.
#
#   bench/speech.sh [build folder]     (default: build/; speech_host is built when missing)
#   BRIMLOFT_BENCH_ROUNDS=6            how many times the five utterances play (about 33 s each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${BRIMLOFT_BENCH_ROUNDS:-6}
tool="$build/bench/speech_host"
if [ ! -x "$tool" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target speech_host
fi
data=/usr/share/pocketsphinx/test/data/librivox
model=/usr/share/pocketsphinx/model/en-us
for needed in "$data/transcription" "$model/en-us.lm.bin"; do
    [ -e "$needed" ] || { echo "missing $needed: install pocketsphinx-testdata and pocketsphinx-en-us" >&2; exit 1; }
done
command -v pocketsphinx_continuous >/dev/null || { echo "install pocketsphinx" >&2; exit 1; }

work=$(mktemp -d /tmp/brimloft-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The sound: every round plays the five utterances, each after 1.5 s of silence; the known text
# follows the same order.
inputs=()
graph=""
n=0
: >"$work/known.txt"
for round in $(seq "$rounds"); do
    for wav in "$data"/*.wav; do
        inputs+=(-f lavfi -t 1.5 -i anullsrc=r=16000:cl=mono -i "$wav")
        graph+="[$n:a][$((n + 1)):a]"
        n=$((n + 2))
        id=$(basename "$wav" .wav)
        grep "($id)" "$data/transcription" | sed -e 's/([^)]*)$//' -e 's/<\/*s>//g' >>"$work/known.txt"
    done
done
inputs+=(-f lavfi -t 1.5 -i anullsrc=r=16000:cl=mono)
graph+="[$n:a]concat=n=$((n + 1)):v=0:a=1[speech]"
ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$graph" -map "[speech]" \
    -c:a pcm_s16le "$work/speech.wav"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -i "$work/speech.wav" \
    -map 0:v -map 1:a -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -ar 48000 -ac 2 -movflags +frag_keyframe+delay_moov+default_base_moof \
    -frag_duration 500000 "$work/speech.mp4"
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/speech.wav")

# wall_seconds OUT COMMAND...: runs it at nice 10 with its words in OUT, prints its wall time.
wall_seconds() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time" nice -n 10 "$@" >"$out" 2>"$work/err" \
        || { cat "$work/err" >&2; exit 1; }
    awk '{ print $1 }' "$work/time"
}
peak_mb() { awk '{ printf "%.0f", $2 / 1024 }' "$work/time"; }

# Word error rate of HEARD against KNOWN: word-level edit distance / known words, lower case,
# punctuation dropped.
wer() {
    awk '
        function words(line, list,    n, i, parts) {
            line = tolower(line); gsub(/[^a-z'"'"' ]/, " ", line)
            n = split(line, parts, / +/)
            for (i = 1; i <= n; i++) if (parts[i] != "") list[++list[0]] = parts[i]
        }
        FNR == NR { words($0, known); next }
        { words($0, heard) }
        END {
            nk = known[0] + 0; nh = heard[0] + 0
            for (j = 0; j <= nh; j++) previous[j] = j
            for (i = 1; i <= nk; i++) {
                current[0] = i
                for (j = 1; j <= nh; j++) {
                    best = previous[j] + 1
                    if (current[j - 1] + 1 < best) best = current[j - 1] + 1
                    cost = previous[j - 1] + (known[i] == heard[j] ? 0 : 1)
                    if (cost < best) best = cost
                    current[j] = best
                }
                for (j = 0; j <= nh; j++) previous[j] = current[j]
            }
            printf "%.4f", (nk > 0 ? previous[nh] / nk : 0)
        }' "$1" "$2"
}

ours_s=$(wall_seconds "$work/ours.out" "$tool" "$work/speech.mp4")
ours_mb=$(peak_mb)
awk '{ print $3 }' "$work/ours.out" >"$work/ours.txt"
ref_s=$(wall_seconds "$work/ref.txt" pocketsphinx_continuous -infile "$work/speech.wav" \
    -hmm "$model/en-us" -lm "$model/en-us.lm.bin" -dict "$model/cmudict-en-us.dict" \
    -logfn /dev/null)
ref_mb=$(peak_mb)

wer_ours=$(wer "$work/known.txt" "$work/ours.txt")
wer_ref=$(wer "$work/known.txt" "$work/ref.txt")
rtf() { awk -v s="$1" -v l="$length" 'BEGIN { printf "%.3f", s / l }'; }
echo "sound: $(printf %.1f "$length") s, $(wc -w <"$work/known.txt") known words"
echo "ours: wall $ours_s s, rtf $(rtf "$ours_s"), wer $wer_ours, peak $ours_mb MB," \
    "$(wc -l <"$work/ours.txt") words"
echo "ref:  wall $ref_s s, rtf $(rtf "$ref_s"), wer $wer_ref, peak $ref_mb MB," \
    "$(wc -w <"$work/ref.txt") words (pocketsphinx_continuous, one thread)"
echo "speedup=$(awk -v a="$ref_s" -v b="$ours_s" 'BEGIN { printf "%.2f", a / b }')" \
    "wer_ours=$wer_ours wer_ref=$wer_ref"
