#!/usr/bin/env bash
# Builds everything and runs every test through CTest: once in the normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# Windows build under Wine (scripts/windows-test.sh); then checks that every
# C++ source is formatted and includes by library paths.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zam_ensure_packages

jobs=$(nproc)
# Lets ccache share objects between clones and build folders.
export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAM_WERROR=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON
ZAM_JOBS=$jobs scripts/windows-test.sh

scripts/format-check.sh
scripts/layer-check.sh
