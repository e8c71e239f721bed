#!/usr/bin/env bash
# Runs a program inside the headless Wayland desktop that scripts/wayland.sh started, as that
# desktop's user (its session bus and the screen-cast portal refuse root). ctest runs the Wayland
# tests through it. Listing a test program's tests needs no desktop and runs as is.
#   scripts/wayland-run.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
for argument in "$@"; do
    [ "$argument" = --gtest_list_tests ] && exec "$@"
done
state=${BRIMLOFT_WAYLAND_STATE:-}
if [ -z "$state" ] || [ ! -f "$state/env" ]; then
    echo "No Wayland desktop is running: run the Wayland tests through scripts/test.sh" \
        "(scripts/test.sh -L wayland), which starts one." >&2
    exit 1
fi
declare -A desktop
while IFS='=' read -r name value; do desktop[$name]=$value; done <"$state/env"
user=${desktop[BRIMLOFT_WAYLAND_USER]}
if ! setpriv --reuid="$user" --regid="$user" --init-groups test -x "$1"; then
    echo "$user cannot run $1: every folder above the build must be readable by others" >&2
    exit 1
fi
# What ctest and the caller set for the test (QT_*, GTEST_*, BRIMLOFT_*, sanitizers) goes along.
passed=()
while IFS='=' read -r name _; do
    case "$name" in
        QT_* | GTEST_* | BRIMLOFT_* | ASAN_* | UBSAN_* | LSAN_* | TSAN_*) passed+=("$name=${!name}") ;;
    esac
done < <(env)
exec setpriv --reuid="$user" --regid="$user" --init-groups env -i \
    HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" LOGNAME="$user" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 TMPDIR=/tmp \
    XDG_RUNTIME_DIR="${desktop[XDG_RUNTIME_DIR]}" \
    DBUS_SESSION_BUS_ADDRESS="${desktop[DBUS_SESSION_BUS_ADDRESS]}" \
    WAYLAND_DISPLAY="${desktop[WAYLAND_DISPLAY]}" SWAYSOCK="${desktop[SWAYSOCK]}" \
    XDG_CURRENT_DESKTOP="${desktop[XDG_CURRENT_DESKTOP]}" \
    XDG_SESSION_TYPE="${desktop[XDG_SESSION_TYPE]}" QT_QPA_PLATFORM=wayland \
    "${passed[@]}" "$@"
