# Private services for the tests and benchmarks, each under a work folder of the caller's; sourced.
# Everything started is recorded in brimloft_pids for brimloft_stop_services.

brimloft_pids=()

brimloft_stop_services() {
    local pid
    for pid in "${brimloft_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}

# A private X display: Xvfb picks a free display number and writes it to the pipe once it listens.
# An optional second argument sets its size (1920x1080 when absent); it may be called again for a
# second display of another size in the same folder.
brimloft_start_display() {
    local work=$1 size=${2:-1920x1080} display
    rm -f "$work/display"
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    brimloft_pids+=($!)
    read -r -t 30 display <"$work/display" || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$display"
}

# A private session bus, so that nothing reaches the desktop's own.
brimloft_start_session_bus() {
    local address pid
    { read -r address; read -r pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS="$address"
    brimloft_pids+=("$pid")
}

# A private sound server with a null sink; its monitor is the default source (the "microphone").
brimloft_start_sound() {
    local work=$1
    export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" PULSE_SERVER="unix:$work/pulse/native"
    mkdir -p "$work/pulse"
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no -n \
        --log-target=file:"$work/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
        -L "module-null-sink sink_name=brimloft_null sink_properties=device.description=Null" &
    brimloft_pids+=($!)
    local _
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null || { cat "$work/pulse.log" >&2; echo "PulseAudio did not start" >&2; return 1; }
    pactl set-default-sink brimloft_null
    pactl set-default-source brimloft_null.monitor
}
