#!/usr/bin/env bash
# Takes the README's pictures on a fresh demo installation, under a virtual X
# display with the openbox window manager, and stores them in docs/: the whole
# screen with the main window at 1280x1024 and at 1366x768 (there also during
# a run), the main window before, during and after a switch-over run, the
# notice after the switch-back that follows, and the key dialog in its frame.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAM_BUILD_DIR:-build}

if ! command -v openbox >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openbox >/dev/null
    else
        echo "Missing package. Please run:"
        echo "  sudo apt-get install -y openbox"
        exit 1
    fi
fi

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target make-demo-installation main-window-screenshots ui-screenshots -j 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
session=scripts/screenshot-session.sh
# Each run of the main window's pictures converts its installation and back.
for demo in laptop large keys; do
    "$build/bin/make-demo-installation" "$work/$demo" --articles 400 --datanorm 200 >/dev/null
    mkdir -p "$work/pictures/$demo"
done
xvfb-run -a -s "-screen 0 1366x768x24" $session \
    "$build/bin/main-window-screenshots" "$work/laptop/Programm" "$work/pictures/laptop"
cp "$work/pictures/laptop/main-screen-1366x768.png" "$work/pictures/laptop/main-screen-1366x768-during.png" docs/
xvfb-run -a -s "-screen 0 1024x768x24" $session \
    "$build/bin/ui-screenshots" "$work/keys" 1 docs/keys-dialog.png docs/keys-dialog-list.png
xvfb-run -a -s "-screen 0 1280x1024x24" $session \
    "$build/bin/main-window-screenshots" "$work/large/Programm" "$work/pictures/large"
for picture in main-screen-1280x1024 main-info-page main-before main-during main-after main-keys-dialog \
    main-switch-back-notice; do
    cp "$work/pictures/large/$picture.png" docs/
done
