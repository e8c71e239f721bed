#!/usr/bin/env bash
# Export speed and exactness: a 10-minute 1920x1080 movie at 30 fps with a keyframe every 2 s and a
# 440 Hz tone, written with our capture host's codec settings and file layout (H.264 veryfast CRF 23
# and AAC 160 kb/s in half-second fragments), is cut into 5 ranges of about 372 s in all, starting
# and ending between keyframes. Times, in the same run: our export (build/bench/export_movie, the
# host's engine), the ffmpeg command line's full re-encode of the same ranges at the same settings,
# and its plain stream copy (-ss/-to per range, then the concat demuxer). Then reads back every
# picture's number (a strip of 16 bits at the top) and every sample of our output and checks them
# against the source positions the ranges name.
#
#   bench/export.sh [build folder]     (default: build/; export_movie is built when missing)
# The source is kept in <build>/bench-data between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool="$build/bench/export_movie"
if [ ! -x "$tool" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target export_movie
fi
data="$build/bench-data"
mkdir -p "$data"
source_movie="$data/export_source_1080p30_600s.mp4"
work=$(mktemp -d /tmp/brimloft-export-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$source_movie" ]; then
    echo "writing the 10-minute source (once)..."
    # Picture number n as 16 bands of 120 columns, white where its bit is set, over a moving
    # test pattern.
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
        -f lavfi -i "nullsrc=size=16x1:rate=30,geq=lum='if(bitand(N\,pow(2\,X))\,235\,16)':cb=128:cr=128,scale=1920:64:flags=neighbor" \
        -f lavfi -i "sine=f=440:r=48000" \
        -filter_complex "[0:v][1:v]overlay=0:0,format=yuv420p[v]" -map "[v]" -map 2:a -t 600 \
        -c:v libx264 -preset veryfast -crf 23 -g 60 -pix_fmt yuv420p -color_range tv \
        -colorspace bt709 -color_primaries bt709 -color_trc iec61966-2-1 \
        -c:a aac -b:a 160k -ac 2 \
        -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 500000 \
        "$work/source.mp4"
    mv "$work/source.mp4" "$source_movie"
fi

# Five ranges, 372.182 s in all, none starting or ending on a keyframe.
ranges=(12345:80010 95500:170250 200100:290900 330033:400500 470700:539200)

# seconds_of COMMAND...: runs it (a program or a function of this script), prints its wall time.
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

ours="$work/ours.mp4"
t_ours=$(seconds_of "$tool" "$source_movie" "$ours" "${ranges[@]}")
echo "ours:      ${t_ours} s  $(cat "$work/out")"

filter=""
labels=""
i=0
for range in "${ranges[@]}"; do
    a=$(awk -v ms="${range%%:*}" 'BEGIN { printf "%.3f", ms / 1000 }')
    b=$(awk -v ms="${range##*:}" 'BEGIN { printf "%.3f", ms / 1000 }')
    filter+="[0:v]trim=start=$a:end=$b,setpts=PTS-STARTPTS[v$i];[0:a]atrim=start=$a:end=$b,asetpts=PTS-STARTPTS[a$i];"
    labels+="[v$i][a$i]"
    i=$((i + 1))
done
filter+="${labels}concat=n=$i:v=1:a=1[v][a]"
t_reencode=$(seconds_of ffmpeg -nostdin -v error -y -i "$source_movie" -filter_complex "$filter" \
    -map "[v]" -map "[a]" -c:v libx264 -preset veryfast -crf 23 -g 60 -pix_fmt yuv420p \
    -c:a aac -b:a 160k -movflags +faststart "$work/reencode.mp4")
echo "re-encode: ${t_reencode} s  (ffmpeg, libx264 veryfast crf 23, AAC 160k)"

copy_all() {
    local i=0 range
    : >"$work/list.txt"
    for range in "${ranges[@]}"; do
        ffmpeg -nostdin -v error -y -ss "$(awk -v ms="${range%%:*}" 'BEGIN { printf "%.3f", ms / 1000 }')" \
            -to "$(awk -v ms="${range##*:}" 'BEGIN { printf "%.3f", ms / 1000 }')" \
            -i "$source_movie" -c copy "$work/part$i.mp4"
        echo "file '$work/part$i.mp4'" >>"$work/list.txt"
        i=$((i + 1))
    done
    ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy \
        -movflags +faststart "$work/copy.mp4"
}
t_copy=$(seconds_of copy_all)
echo "copy:      ${t_copy} s  (ffmpeg -c copy per range, concat demuxer)"

# Exactness: every picture number and every sample of ours against the source positions.
ffmpeg -nostdin -v error -i "$ours" -vf "crop=1920:64:0:0,scale=16:1:flags=neighbor" \
    -f rawvideo -pix_fmt gray "$work/bits.raw"
ffmpeg -nostdin -v error -i "$ours" -ac 1 -f f32le "$work/sound.raw"
ffprobe -v error -show_entries stream=index,duration -of csv=p=0 "$ours" >"$work/streams.csv"
exact=$(python3 - "$work" "${ranges[@]}" <<'PY'
import array, math, sys
work, ranges = sys.argv[1], [tuple(int(x) for x in r.split(':')) for r in sys.argv[2:]]
fps, rate, per_frame = 30, 48000, 1600
expected = []
for a, b in ranges:
    expected += range(-(-a * fps // 1000), -(-b * fps // 1000))
bits = open(f"{work}/bits.raw", "rb").read()
numbers = [sum(1 << k for k in range(16) if bits[16 * i + k] > 128) for i in range(len(bits) // 16)]
ok = numbers == expected
if not ok:
    bad = next((i for i, (g, e) in enumerate(zip(numbers, expected)) if g != e), min(len(numbers), len(expected)))
    print(f"pictures: {len(numbers)} of {len(expected)}, first difference at {bad}", file=sys.stderr)
ends = {}
for line in open(f"{work}/streams.csv"):
    fields = line.strip().split(',')
    if len(fields) >= 2 and fields[1] not in ('', 'N/A'):
        ends[fields[0]] = float(fields[1])
length = len(expected) / fps
if abs(ends.get('0', 0) - length) > 1e-3 or abs(ends.get('1', 0) - length) > 1e-3:
    print(f"lengths: picture {ends.get('0')} sound {ends.get('1')} expected {length}", file=sys.stderr)
    ok = False
sound = array.array('f')
sound.frombytes(open(f"{work}/sound.raw", "rb").read())
# The tone's phase, fitted over windows of 0.1 s all through every range, against the source
# position each output sample should come from: a sample lost or doubled at a join, or a drift,
# moves it by a whole sample or more. lavfi's sine steps its phase by 440/48000 of a turn rounded
# to 32 bits, so that step is the reference.
step = 2 * math.pi * round(440 * 2**32 / rate) / 2**32
amplitude, out, worst_offset, worst_level = 0.125, 0, 0.0, 0.0
window = 4800
for a, b in ranges:
    first = -(-a * fps // 1000)
    count = (-(-b * fps // 1000) - first) * per_frame
    source = first * per_frame
    for start in range(2048, count - 2048 - window, 12000):
        sine = cosine = 0.0
        for i in range(start, start + window):
            x, phase = sound[out + i], step * (source + i)
            sine += x * math.sin(phase)
            cosine += x * math.cos(phase)
        level = math.hypot(sine, cosine) * 2 / window
        worst_offset = max(worst_offset, abs(math.atan2(cosine, sine) / step))
        worst_level = max(worst_level, abs(level - amplitude) / amplitude)
    out += count
if not (out <= len(sound) < out + 1024) or worst_offset > 0.5 or worst_level > 0.05:
    print(f"sound: {len(sound)} samples of {out}, worst offset {worst_offset:.3f} samples, "
          f"worst level {worst_level:.3f}", file=sys.stderr)
    ok = False
print(f"sound: worst phase offset {worst_offset:.3f} samples", file=sys.stderr)
print("yes" if ok else "no")
PY
)
awk -v ours="$t_ours" -v re="$t_reencode" -v copy="$t_copy" -v exact="$exact" \
    'BEGIN { printf "speedup_vs_reencode=%.1f ratio_vs_copy=%.2f exact=%s\n", re / ours, ours / copy, exact }'
