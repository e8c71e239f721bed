# A headless Wayland desktop for the Wayland tests and bench/capture.sh; sourced after packages.sh
# and services.sh. It runs as a user of its own, because the session bus and the screen-cast portal
# refuse root: sway (headless backend, pixman renderer, one 1920x1080 output), PipeWire with
# WirePlumber, the wlroots portal backend and xdg-desktop-portal, on a session bus of their own.
# Debian 12's wlroots backend (0.7.0) refuses every start on a pixman compositor; it is rebuilt
# from Debian's source package with our one-line fix (xdpw-shm-only.patch), once per machine.
#
#   brimloft_wayland_install          packages, the user, the patched backend
#   brimloft_start_wayland WORK       starts the desktop under WORK/wayland; exports
#                                     BRIMLOFT_WAYLAND_STATE, which scripts/wayland-run.sh reads
# What it starts joins brimloft_pids, so brimloft_stop_services stops it.

BRIMLOFT_WAYLAND_USER=${BRIMLOFT_WAYLAND_USER:-brimloft-wl}
BRIMLOFT_XDPW_VERSION=0.7.0-1
BRIMLOFT_XDPW=${BRIMLOFT_XDPW:-/var/cache/brimloft/xdpw-$BRIMLOFT_XDPW_VERSION-shm/xdg-desktop-portal-wlr}

_brimloft_wayland_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

brimloft_wayland_install() {
    brimloft_install "${BRIMLOFT_WAYLAND_PACKAGES[@]}"
    id -u "$BRIMLOFT_WAYLAND_USER" >/dev/null 2>&1 || useradd --create-home "$BRIMLOFT_WAYLAND_USER"
    [ -x "$BRIMLOFT_XDPW" ] || _brimloft_build_xdpw
}

# Debian's source package through a private source list, so the machine's apt set-up is untouched.
_brimloft_build_xdpw() {
    brimloft_install "${BRIMLOFT_XDPW_BUILD_PACKAGES[@]}"
    local build
    build=$(mktemp -d /tmp/brimloft-xdpw.XXXXXX)
    chmod 755 "$build"  # apt downloads as its own user
    (
        set -e
        cd "$build"
        echo "deb-src http://deb.debian.org/debian bookworm main" >sources.list
        mkdir -p lists/partial
        local apt=(apt-get -q -o Dir::Etc::SourceList="$build/sources.list"
            -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$build/lists")
        "${apt[@]}" update >/dev/null
        "${apt[@]}" source --download-only "xdg-desktop-portal-wlr=$BRIMLOFT_XDPW_VERSION" >/dev/null 2>&1
        # apt has checked the files against the archive's signed index.
        dpkg-source --no-check -x ./*.dsc source >/dev/null
        cd source
        patch -p1 --fuzz=0 <"$_brimloft_wayland_root/xdpw-shm-only.patch" >/dev/null
        meson setup build -Dsystemd=enabled -Dman-pages=disabled --buildtype=release >/dev/null
        ninja -C build >/dev/null
        install -D -m 755 build/xdg-desktop-portal-wlr "$BRIMLOFT_XDPW"
    )
    local status=$?
    rm -rf "$build"
    [ $status -eq 0 ] || { echo "building the patched xdg-desktop-portal-wlr failed" >&2; return 1; }
    echo "Built $BRIMLOFT_XDPW"
}

# Runs a command as the desktop's user with the desktop's environment (once started).
_brimloft_wl_as_user=()

_brimloft_wl_spawn() {  # NAME COMMAND...: in the background, logged, stopped with the services
    local name=$1
    shift
    "${_brimloft_wl_as_user[@]}" "$@" >"$BRIMLOFT_WAYLAND_STATE/log/$name.log" 2>&1 &
    brimloft_pids+=($!)
}

_brimloft_wl_wait() {  # WHAT COMMAND...: polls for up to 15 s
    local what=$1 _
    shift
    for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "The Wayland desktop did not start: no $what (logs in $BRIMLOFT_WAYLAND_STATE/log)" >&2
    tail -n 20 "$BRIMLOFT_WAYLAND_STATE"/log/*.log >&2 || true
    return 1
}

_brimloft_wl_has_name() {
    "${_brimloft_wl_as_user[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

brimloft_start_wayland() {
    local work=$1 user=$BRIMLOFT_WAYLAND_USER
    local state="$work/wayland"
    local runtime="$state/runtime"
    # The desktop's user needs to pass through the caller's (private) work folder to its own.
    chmod 711 "$work"
    mkdir -p "$runtime" "$state"/{config/sway,config/xdg-desktop-portal-wlr,data,cache,log}
    chmod 700 "$runtime"
    export BRIMLOFT_WAYLAND_STATE=$state

    cat >"$state/config/sway/config" <<'EOF'
xwayland disable
default_border none
output HEADLESS-1 mode 1920x1080 bg #203040 solid_color
EOF
    # The chooser picks the one output, and counts its runs, so that a test sees whether a take
    # asked; while the file "refuse" exists it picks nothing, as a user who cancels would.
    cat >"$state/chooser.sh" <<EOF
#!/bin/sh
echo run >>"$state/chooser-runs"
[ -e "$state/refuse" ] && exit 1
echo HEADLESS-1
EOF
    chmod 755 "$state/chooser.sh"
    cat >"$state/config/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
chooser_type=simple
chooser_cmd=$state/chooser.sh
max_fps=${BRIMLOFT_WAYLAND_MAX_FPS:-30}
EOF
    chown -R "$user:" "$state"

    _brimloft_wl_as_user=(setpriv --reuid="$user" --regid="$user" --init-groups env -i
        HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" LOGNAME="$user"
        PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime"
        XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache"
        XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
        DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")

    _brimloft_wl_spawn bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus"
    _brimloft_wl_wait "session bus" _brimloft_wl_has_name org.freedesktop.DBus || return 1
    _brimloft_wl_spawn sway env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_HEADLESS_OUTPUTS=1 sway -c "$state/config/sway/config"
    _brimloft_wl_wait "sway socket" compgen -G "$runtime/sway-ipc.*.sock" || return 1
    local socket display
    socket=$(compgen -G "$runtime/sway-ipc.*.sock")
    display=$(cd "$runtime" && ls wayland-* | grep -v lock | head -1)
    _brimloft_wl_as_user+=(WAYLAND_DISPLAY="$display" SWAYSOCK="$socket")
    _brimloft_wl_wait "sway output" "${_brimloft_wl_as_user[@]}" swaymsg -t get_outputs || return 1
    _brimloft_wl_spawn pipewire pipewire
    _brimloft_wl_wait "PipeWire socket" test -S "$runtime/pipewire-0" || return 1
    _brimloft_wl_spawn wireplumber wireplumber
    # The backend before the portal, so that it owns its bus name when the portal looks for it.
    # Without XDPW_PERSIST_MODE, a chosen output is never remembered and no start is restorable.
    _brimloft_wl_spawn xdpw env XDPW_PERSIST_MODE=permanent "$BRIMLOFT_XDPW" -l INFO
    _brimloft_wl_wait "wlroots portal backend" \
        _brimloft_wl_has_name org.freedesktop.impl.portal.desktop.wlr || return 1
    _brimloft_wl_spawn portal /usr/libexec/xdg-desktop-portal
    _brimloft_wl_wait "screen-cast portal" _brimloft_wl_has_name org.freedesktop.portal.Desktop ||
        return 1
    # PipeWire is ready for clients once WirePlumber has linked its session.
    _brimloft_wl_wait "WirePlumber" sh -c '"$@" pw-cli ls Client | grep -q WirePlumber' _ \
        "${_brimloft_wl_as_user[@]}" || return 1

    cat >"$state/env" <<EOF
BRIMLOFT_WAYLAND_USER=$user
XDG_RUNTIME_DIR=$runtime
DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
WAYLAND_DISPLAY=$display
SWAYSOCK=$socket
XDG_CURRENT_DESKTOP=sway
XDG_SESSION_TYPE=wayland
EOF
    chmod 644 "$state/env"
    echo "Wayland desktop ready for $user ($state)"
}
