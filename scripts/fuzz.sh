#!/usr/bin/env bash
# scripts/fuzz.sh TARGET SECONDS [LIBFUZZER-OPTION...]
# Builds the libFuzzer program of TARGET (ini, paradox, datanorm) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, and runs it for
# SECONDS on a working copy of the seed corpus fuzz/corpus/TARGET. Inputs that
# crash land in build-fuzz/findings/TARGET; the seed corpus is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

usage() {
    echo "usage: scripts/fuzz.sh ini|paradox|datanorm SECONDS [LIBFUZZER-OPTION...]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
target=$1 seconds=$2
shift 2
case $target in
ini) max_len=4096 ;;
paradox) max_len=65536 ;;
datanorm) max_len=65536 ;;
*) usage ;;
esac
[[ $seconds =~ ^[0-9]+$ ]] || usage

zam_ensure_packages "${ZAM_PACKAGES[@]}" "${ZAM_FUZZ_PACKAGES[@]}"
export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZAM_FUZZ=ON -DZAM_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j 2 --target "fuzz-$target"

work="$build/corpus/$target" findings="$build/findings/$target"
mkdir -p "$work" "$findings"
cp -n fuzz/corpus/"$target"/* "$work"/
# The targets write their files into a scratch directory: keep it in memory.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/fuzz-$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work"
