#!/usr/bin/env bash
# Builds the tool, creates a demo installation, copies the tool into the
# installation's workstation directory (as users install it) and starts it there.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zam_ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

demo="$PWD/demo-installation"
rm -rf "$demo"
build/bin/make-demo-installation "$demo"
echo "Demo installation created in $demo"

workstation="$demo/Programm"
cp build/bin/zamMehrwertsteuerTool "$workstation/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty). Start the tool under a"
    echo "virtual X display with:"
    echo "  cd \"$workstation\" && xvfb-run -a ./zamMehrwertsteuerTool"
    exit 0
fi
cd "$workstation"
exec ./zamMehrwertsteuerTool
