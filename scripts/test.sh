#!/usr/bin/env bash
# Installs what the app and its tests need, builds, starts a private X display (Xvfb), sound server
# (PulseAudio with a null sink) and session bus, checks the Debian package of the Release build,
# runs every test with ctest, and stops what it started.
# Extra arguments go to ctest (e.g. -L unit, -R Sidecar) over one Release build of every test.
# Without arguments (as in CI) each test is built once, in the build that checks the most of it:
# the unit and gui tests with AddressSanitizer and UndefinedBehaviorSanitizer, where any finding
# fails the run; the real-time host and browser tests in the Release build, beside the app, the
# benchmarks and the tools; the host's tests once more with ThreadSanitizer, which sees the
# races of its threads; and the fuzz targets of the readers (clang, libFuzzer), each run briefly. The builds finish before any test starts, and the test runs follow one
# another: the real-time tests never share the machine with a build or another test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"

# Prints how long the step since the last call took.
step_started=$SECONDS
took() {
    echo "== $1 took $((SECONDS - step_started)) s"
    step_started=$SECONDS
}

brimloft_install "${BRIMLOFT_APP_PACKAGES[@]}" "${BRIMLOFT_TEST_PACKAGES[@]}"
brimloft_install_node
if [ -f "$root/tests/browser/package.json" ]; then
    lock="$root/tests/browser/package-lock.json"
    stamp="$root/tests/browser/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
        (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
took "Installing packages"

if [ $# -eq 0 ]; then
    brimloft_build "$root" -DBUILD_TESTING=ON -DBRIMLOFT_TEST_LABELS="host;browser;wayland"
    took "Release build (app, benchmarks, tools, host, browser and Wayland tests)"
    brimloft_build_sanitized "$root"
    took "AddressSanitizer and UndefinedBehaviorSanitizer build (unit and gui tests)"
    brimloft_build_tsan "$root"
    took "ThreadSanitizer build (the host's tests)"
    brimloft_build_fuzz "$root"
    took "Fuzz build (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)"
else
    brimloft_build "$root" -DBUILD_TESTING=ON -DBRIMLOFT_TEST_LABELS="unit;gui;host;browser;wayland"
    took "Release build"
fi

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

# Runs ctest over the tests of one build folder; the next run waits for it.
run_tests() {
    local build=$1
    shift
    echo "== Tests of $build"
    local result=0
    (cd "$root/$build" && ctest --output-on-failure -j "$(nproc)" "$@") || result=$?
    took "Tests of $build"
    return "$result"
}

# The package of the Release build: its menu entry and metainfo validate, apt would install it
# with its dependencies, and the binary runs from it. Unpacked rather than installed: other builds
# and test runs share this machine, and /usr/bin/brimloft would be theirs too.
check_package() {
    echo "== Package"
    local deb unpacked="$work/package"
    deb=$("$root/scripts/package.sh" build) || return 1
    dpkg-deb -x "$deb" "$unpacked" &&
        desktop-file-validate "$unpacked"/usr/share/applications/*.desktop &&
        appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml &&
        apt-get install --simulate -qq "$deb" >/dev/null &&
        "$unpacked/usr/bin/brimloft" --version
}

status=0
check_package || status=1
took "Package"
if [ $# -eq 0 ]; then
    run_tests build || status=1
    (
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
        export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        run_tests build-sanitize
    ) || status=1
    # The libraries (Qt, FFmpeg, mpv, PulseAudio) are not built with the sanitizer, which cannot
    # follow their own synchronisation: what they do inside is ignored, and tsan.supp is for any
    # noise of theirs that still reaches our frames.
    # One test stays out of this run: under the sanitizer the OpenGL player view sometimes draws no
    # first picture within its 10 s (twice in fresh-clone runs, never in the Release build, where it
    # runs as always); why is still open.
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp" \
        run_tests build-tsan -E '^PlayerTest\.AViewMadeAfterTheLoadShowsTheCut$' || status=1
    # Each reader's fuzz target for a few seconds, from its seeds and what earlier runs found.
    (
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        run_tests build-fuzz -L fuzz
    ) || status=1
else
    run_tests build "$@" || status=1
fi
exit "$status"
