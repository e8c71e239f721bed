#!/usr/bin/env bash
# Installs what Brimloft needs, builds it (Release) into build/, and launches it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"

brimloft_install "${BRIMLOFT_APP_PACKAGES[@]}"
brimloft_build "$root" -DBUILD_TESTING=OFF
if [ -z "${DISPLAY:-}" ]; then
    echo "Brimloft is built but cannot start: there is no X display (DISPLAY is not set)." >&2
    exit 1
fi
exec "$root/build/app/brimloft"
