#!/usr/bin/env bash
# Takes the README's pictures of the main window (before, during and after a
# switch-over run) and of the key dialog on a fresh demo installation, under a
# virtual X display, and stores them in docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAM_BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target make-demo-installation main-window-screenshots -j 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/make-demo-installation" "$work/demo" --articles 400 --datanorm 200 >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bin/main-window-screenshots" "$work/demo/Programm" docs
