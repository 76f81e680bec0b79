#!/usr/bin/env bash
# Builds the tool, creates a demo installation and starts the tool on it.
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
echo "The main window is not built yet; the installation is ready for the tool."
