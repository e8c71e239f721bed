#!/usr/bin/env bash
# Installs what the app and its tests need, builds, starts a private X display (Xvfb), sound server
# (PulseAudio with a null sink) and session bus, runs every test with ctest, and stops what it started.
# Extra arguments go to ctest (e.g. -L unit, -R Sidecar).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"

brimloft_install "${BRIMLOFT_APP_PACKAGES[@]}" "${BRIMLOFT_TEST_PACKAGES[@]}"
brimloft_install_node
if [ -f "$root/tests/browser/package.json" ]; then
    lock="$root/tests/browser/package-lock.json"
    stamp="$root/tests/browser/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
        (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
brimloft_build "$root" -DBUILD_TESTING=ON

work=$(mktemp -d /tmp/brimloft-test.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private X display: Xvfb picks a free display number and writes it to the pipe once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 30 display <"$work/display" || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A private session bus, so that no test reaches the desktop's own.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
    read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address'; pids+=($pid)"; })"

# A private sound server with a null sink; its monitor is the default source (the "microphone").
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" PULSE_SERVER="unix:$work/pulse/native"
mkdir -p "$work/pulse"
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no -n \
    --log-target=file:"$work/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    -L "module-null-sink sink_name=brimloft_null sink_properties=device.description=Null" &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { cat "$work/pulse.log" >&2; echo "PulseAudio did not start" >&2; exit 1; }
pactl set-default-sink brimloft_null
pactl set-default-source brimloft_null.monitor

cd "$root/build"
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
exit $status
