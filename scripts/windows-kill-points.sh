#!/usr/bin/env bash
# windows-kill-points.sh WINDOWS_BIN: the crash test of the Windows build
# under Wine. A switch-over of a small demo installation is killed just
# before each of its write calls in turn, through the console program's write
# seam (ZAM_WRITE_KILL_AT), then run again; every table, index file and ini
# file must then be byte-identical to those of one uninterrupted run (the
# journals apart: they name their run's time and paths). Wine's environment
# is the caller's (scripts/windows-test.sh); ZAM_JOBS kill points run side by
# side.
set -euo pipefail
windows=$1
jobs=${ZAM_JOBS:-$(nproc)}

# On tmpfs where there is one: a sync costs nothing there, and a killed
# process loses nothing that a sync would have kept. Wine shows no files
# below /dev, so the work lies there behind a link.
store=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zam-windows-kill-XXXXXX")
work=$(mktemp -u "${TMPDIR:-/tmp}/zam-windows-kill-XXXXXX")
ln -s "$store" "$work"
trap 'rm -rf "$store" "$work"' EXIT

# Wine's drive Z: is the root folder. Computed here rather than by winepath,
# a Wine program of its own that under load now and then answers nothing.
windows_path() { echo "Z:${1//\//\\}"; }
export -f windows_path

# A copy of the base installation at $1, its "DIR" naming the copy.
fresh_copy() {
    cp -a "$work/base" "$1"
    local dir
    dir=$(windows_path "$1")
    sed -i "s|^DIR=.*|DIR=${dir//\\/\\\\}\r|" "$1/Programm/VARNEX.INI"
}
switch_over() { wine "$windows/mwst-konsole.exe" --program-dir "$(windows_path "$1/Programm")" --yes --tenants all; }
same_installations() {
    diff -r -x 'MwSt-Protokolle' -x VARNEX.INI "$work/reference" "$1" >/dev/null &&
        diff <(grep -v '^DIR=' "$work/reference/Programm/VARNEX.INI") <(grep -v '^DIR=' "$1/Programm/VARNEX.INI") >/dev/null
}
export -f fresh_copy switch_over same_installations
export work windows

wine "$windows/make-demo-installation.exe" "$(windows_path "$work/base")" --tenants 1 --articles 5 --datanorm 5 \
    </dev/null >/dev/null
fresh_copy "$work/reference"
ZAM_WRITE_LOG=$(windows_path "$work/calls.txt") switch_over "$work/reference" </dev/null >"$work/reference.txt" 2>&1 ||
    { echo "The uninterrupted switch-over failed:" >&2; tail -n 5 "$work/reference.txt" >&2; exit 1; }
calls=$(wc -l <"$work/calls.txt")
[ "$calls" -gt 0 ] || { echo "The switch-over made no write call through the seam" >&2; exit 1; }

# One kill point: killed before call $1, then completed; prints a line when it fails.
kill_point() {
    local n=$1 dir=$work/kill-$1 call status=0
    call=$(sed -n "${n}p" "$work/calls.txt")
    fresh_copy "$dir"
    ZAM_WRITE_KILL_AT=$n switch_over "$dir" </dev/null >"$dir.killed.txt" 2>&1 || status=$?
    if [ "$status" -ne 137 ]; then
        echo "call $n ($call): the run ended with $status instead of being killed"
        return
    fi
    if ! switch_over "$dir" </dev/null >"$dir.completing.txt" 2>&1; then
        echo "call $n ($call): the run after the kill failed: $(tail -n 2 "$dir.completing.txt" | tr '\r\n' '  ')"
        return
    fi
    same_installations "$dir" || echo "call $n ($call): the completed installation differs from the uninterrupted one"
    rm -rf "$dir" "$dir".*.txt
}
export -f kill_point

failures=$(seq 1 "$calls" | xargs -P "$jobs" -I{} bash -c 'kill_point {}')
if [ -n "$failures" ]; then
    echo "$failures" | sort -n -k2 >&2
    echo "$(echo "$failures" | wc -l) of $calls kill points failed" >&2
    exit 1
fi
echo "Killed before each of the $calls write calls of a switch-over, every completed run matched the uninterrupted one."
