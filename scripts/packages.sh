# Debian packages of Brimloft; sourced by run.sh and test.sh.

# What the app needs to build and run.
BRIMLOFT_APP_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qcoro-qt6-dev
    qt6-qpa-plugins qt6-image-formats-plugins qt6-wayland
    nlohmann-json3-dev libsqlite3-dev
    libavdevice-dev libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev
    libavutil-dev libpulse-dev libyuv-dev libpipewire-0.3-dev
    libxcb1-dev libxcb-randr0-dev libxcb-ewmh-dev libxcb-keysyms1-dev libxcb-xfixes0-dev
    libxcb-shm0-dev libxcb-xinput-dev libx11-dev
    libmpv-dev libgl-dev libqt6opengl6-dev
    libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
    fonts-dejavu-core
    dbus
)

# What the tests and benchmarks add: GoogleTest, an X server, a sound server, media tools, a browser,
# clang with libFuzzer for the fuzz targets, and the checkers of the package and its desktop files.
BRIMLOFT_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    xvfb x11-utils xdotool dbus-x11 pulseaudio pulseaudio-utils ffmpeg chromium time mpv
    pocketsphinx pocketsphinx-testdata
    desktop-file-utils appstream dpkg-dev
)

# The headless Wayland desktop of the Wayland tests and the capture benchmark (scripts/wayland.sh),
# and GStreamer for the benchmark's reference recorder.
BRIMLOFT_WAYLAND_PACKAGES=(
    sway pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr dbus-daemon
    dbus-bin gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
)
# What rebuilding the wlroots portal backend from its Debian source needs.
BRIMLOFT_XDPW_BUILD_PACKAGES=(
    dpkg-dev patch gcc meson ninja-build pkg-config libdrm-dev libinih-dev libgbm-dev
    libpipewire-0.3-dev libwayland-dev wayland-protocols libsystemd-dev
)

# Installs whichever of the given packages are missing; quick when all are present.
brimloft_install() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# Node.js with npm for the browser tests: the machine's own when present, else Debian's.
brimloft_install_node() {
    command -v node >/dev/null && command -v npm >/dev/null && return 0
    brimloft_install nodejs npm
}

# Configures and builds into build/ (Release), a unity batch at a time for a shorter full build.
brimloft_build() {
    local root=$1
    shift
    cmake -G Ninja -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBRIMLOFT_UNITY_BUILD=ON \
        "$@" >/dev/null
    cmake --build "$root/build"
}

# Configures and builds the unit and gui tests, and only what they link, with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/. Lightly optimised: the tests stay quick and the
# build stays short.
brimloft_build_sanitized() {
    local root=$1
    cmake -G Ninja -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DBRIMLOFT_SANITIZE=ON -DBRIMLOFT_UNITY_BUILD=ON \
        -DBUILD_TESTING=ON -DBRIMLOFT_TEST_LABELS="unit;gui" >/dev/null
    cmake --build "$root/build-sanitize" --target test_executables
}

# Configures and builds the fuzz targets of tests/fuzz with clang into build-fuzz/: the readers
# with libFuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer, and only what they
# link. Warnings are GCC's business (the Release build keeps -Werror).
brimloft_build_fuzz() {
    local root=$1
    CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DBRIMLOFT_FUZZ=ON -DBRIMLOFT_WERROR=OFF \
        -DBUILD_TESTING=ON -DBRIMLOFT_TEST_LABELS="" >/dev/null
    cmake --build "$root/build-fuzz" --target fuzz_targets
}

# Configures and builds the host's tests with ThreadSanitizer into build-tsan/: the host library and
# what its tests link, nothing else. Optimised, so that the real-time tests keep their pace.
brimloft_build_tsan() {
    local root=$1
    cmake -G Ninja -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O2 -g1" -DBRIMLOFT_TSAN=ON -DBRIMLOFT_WERROR=OFF \
        -DBRIMLOFT_UNITY_BUILD=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build "$root/build-tsan" --target test_executables
}
