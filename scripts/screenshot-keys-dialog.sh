#!/bin/sh
# Takes the pictures of the key dialog for the documentation: builds the tools,
# creates a demo installation in a temporary directory and shows the dialog
# over one of its tenants on a virtual X display under the openbox window
# manager (scripts/screenshots.sh installs it).
#   scripts/screenshot-keys-dialog.sh [BUILD_DIR]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
tenant=${ZAM_SCREENSHOT_TENANT:-1}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target make-demo-installation ui-screenshots -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bin/make-demo-installation" "$work/demo" --tenants 6 --articles 20 --datanorm 10

mkdir -p "$root/docs"
xvfb-run -a -s "-screen 0 1024x768x24" "$root/scripts/screenshot-session.sh" \
    "$build/bin/ui-screenshots" "$work/demo" "$tenant" "$root/docs/keys-dialog.png" "$root/docs/keys-dialog-list.png"
echo "docs/keys-dialog.png, docs/keys-dialog-list.png"
