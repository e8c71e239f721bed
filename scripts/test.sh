#!/usr/bin/env bash
# Installs what the app and its tests need, builds, starts a private X display (Xvfb), sound server
# (PulseAudio with a null sink) and session bus, runs every test with ctest, and stops what it started.
# Extra arguments go to ctest (e.g. -L unit, -R Sidecar). Without arguments, the unit and gui tests
# run a second time in a build with AddressSanitizer and UndefinedBehaviorSanitizer, and the host's
# tests in a build with ThreadSanitizer; any finding fails the run.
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
sanitize=$([ $# -eq 0 ] && echo yes || echo no)
[ "$sanitize" = no ] || brimloft_build_sanitized "$root"
[ "$sanitize" = no ] || brimloft_build_tsan "$root"

source "$root/scripts/services.sh"
work=$(mktemp -d /tmp/brimloft-test.XXXXXX)
trap 'brimloft_stop_services; rm -rf "$work"' EXIT
brimloft_start_display "$work"
brimloft_start_session_bus
brimloft_start_sound "$work"
# The headless Wayland desktop of the Wayland tests (label "wayland"), run as a user of its own.
source "$root/scripts/wayland.sh"
brimloft_wayland_install
brimloft_start_wayland "$work"

status=0
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
if [ "$sanitize" = yes ]; then
    echo "== Unit and gui tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    (cd "$root/build-sanitize" && ctest --output-on-failure -j "$(nproc)" -L 'unit|gui') || status=$?
    echo "== Host tests under ThreadSanitizer"
    # The libraries (Qt, FFmpeg, mpv, PulseAudio) are not built with the sanitizer, which cannot
    # follow their own synchronisation: what they do inside is ignored, and tsan.supp is for any
    # noise of theirs that still reaches our frames.
    (cd "$root/build-tsan" &&
        TSAN_OPTIONS="halt_on_error=1:exitcode=66:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp" \
            ctest --output-on-failure -j "$(nproc)") || status=$?
fi
exit "$status"
