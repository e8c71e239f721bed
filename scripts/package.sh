#!/usr/bin/env bash
# Builds Brimloft's Debian package with CPack and prints its path: the binary, the menu entry with
# its Record and Library actions, the icon and the AppStream metainfo, as `cmake --install` puts
# them under /usr, with the dependencies dpkg-shlibdeps reads from the binary.
# Usage: scripts/package.sh [BUILD_FOLDER]. Without one it makes a Release build of the app alone
# in build-package/; test.sh passes its own build/, already built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
brimloft_install "${BRIMLOFT_APP_PACKAGES[@]}" dpkg-dev

build=${1:-build-package}
[[ $build = /* ]] || build="$root/$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMLOFT_UNITY_BUILD=ON \
        -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target brimloft >&2
(cd "$build" && cpack -G DEB -B "$build/package" >&2)
ls "$build"/package/brimloft_*.deb
