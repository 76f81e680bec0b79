#!/usr/bin/env bash
# crash-test.sh [KILLS] [SIZE]: kills switch-over runs of the console program
# with SIGKILL at random moments, lets a new run complete each killed one and
# compares the installation with the result of one uninterrupted run (tables
# through the table layer, every other file byte by byte, the listing).
#   KILLS  runs to kill (default 200)
#   SIZE   articles per tenant of a two-tenant installation (default 20000),
#          with five times as many Datanorm articles
# CRASH_SEED fixes the random moments; ZAM_BUILD_DIR names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
size=${2:-20000}
build=${ZAM_BUILD_DIR:-build}
seed=${CRASH_SEED:-$$}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target mwst-konsole make-demo-installation crash-installation -j 2 >/dev/null
bin=$build/bin

# tmpfs where there is one: a killed process loses nothing that fsync keeps.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/zam-crash-XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
konsole() { "$bin/mwst-konsole" --program-dir "$1/Programm" --yes --tenants all </dev/null >"$2" 2>&1; }
fresh_copy() { rm -rf "$1" && "$bin/crash-installation" copy "$work/base" "$1"; }

"$bin/make-demo-installation" "$work/base" --tenants 2 --articles "$size" --datanorm $((size * 5)) >/dev/null
fresh_copy "$work/reference"
start=$(now_ms)
if ! konsole "$work/reference" "$work/reference.txt"; then
    echo "The uninterrupted run failed:" >&2
    tail -n 5 "$work/reference.txt" >&2
    exit 1
fi
runtime=$(($(now_ms) - start))
echo "Installation: 2 tenants, $size articles and $((size * 5)) Datanorm articles each"
echo "Uninterrupted run: $runtime ms; seed $seed"

RANDOM=$seed
landed=0 survived=0 failed=0 first_failure=""
for ((i = 1; i <= kills; i++)); do
    fresh_copy "$work/run"
    delay=$(((RANDOM * 32768 + RANDOM) % runtime))
    # Started directly, so that $! is the console program and not a subshell.
    "$bin/mwst-konsole" --program-dir "$work/run/Programm" --yes --tenants all </dev/null >"$work/killed.txt" 2>&1 &
    pid=$!
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    { wait "$pid" || status=$?; } 2>/dev/null
    if [ "$status" -ne 137 ]; then
        echo "kill $i at $delay ms: too late, the run had ended ($status)"
        continue
    fi
    landed=$((landed + 1))
    if ! konsole "$work/run" "$work/completing.txt"; then
        failure="the next run failed: $(grep -m 1 "Fehler" "$work/completing.txt" || tail -n 1 "$work/completing.txt")"
    elif ! failure=$("$bin/crash-installation" compare "$work/reference" "$work/run" 2>&1 | head -n 1); then
        : # the first difference, or why the installations could not be compared
    else
        survived=$((survived + 1))
        echo "kill $i at $delay ms: survived"
        continue
    fi
    failed=$((failed + 1))
    first_failure=${first_failure:-"kill $i at $delay ms: $failure"}
    echo "kill $i at $delay ms: FAILED: $failure"
done

echo
echo "Kills tried:   $kills"
echo "Kills landed:  $landed (the others came after the run had ended)"
echo "Survived:      $survived"
echo "Failed:        $failed"
[ -z "$first_failure" ] || echo "First failure: $first_failure"
[ "$failed" -eq 0 ]
