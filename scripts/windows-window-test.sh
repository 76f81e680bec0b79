#!/usr/bin/env bash
# windows-window-test.sh [--docs]: the window on Windows, under Wine on a
# virtual X display with the openbox window manager. Runs only where
# scripts/windows-qt.sh has built Qt for Windows; otherwise it says so in one
# line and succeeds.
#  1. scripts/windows-release.sh builds the programs and their zip.
#  2. The same demo installation twice, by the Linux and by the Windows demo
#     generator ("DIR" a Windows path there). The window-session program,
#     copied into each workstation folder and started from there, ticks two
#     tenants and runs the switch-over through the window, answering the
#     questions (the backup question with "Ja") and confirming the key
#     dialogs. Both sessions must answer the same boxes, and leave the same
#     installation: tables and ini files byte for byte (apart from "DIR" and
#     the journals, which name their installation's paths), the Datanorm
#     stores by content.
#  3. zamMehrwertsteuerTool.exe, started from the workstation folder, shows
#     the caption of the Linux program, version text included.
#  4. Unpacked from the zip into an empty folder, both programs start: the
#     console prints its help, the window its refusal of a folder without
#     "varnex.ini"; neither imports a DLL beyond Windows' own.
# The pictures of the Windows session (window and screen during the run, the
# completion notice) stay in the build folder; --docs copies them to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if ! scripts/windows-qt.sh --where >/dev/null 2>&1; then
    echo "Windows-Fenstertest übersprungen: Qt für Windows nicht gebaut, scripts/windows-qt.sh baut es"
    exit 0
fi

# Inside the display (the script runs itself there, see the end).
in_display() {
    local windows=$1 linux=$2 zip=$3 pictures=$4
    work=$(mktemp -d "${TMPDIR:-/tmp}/zam-windows-window-XXXXXX")
    # A Wine prefix of its own: the Windows stage stops its Wine server when done.
    export WINEPREFIX=$root/.cache/wine-prefix-window WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    mkdir -p "$WINEPREFIX"
    # A server left by a killed run would still serve its old display.
    { wineserver -k && wineserver -w; } </dev/null >/dev/null 2>&1 || true
    setsid wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot --init </dev/null >/dev/null 2>&1

    step "demo installations"
    "$linux/make-demo-installation" "$work/lin" --tenants 2 --articles 20 --datanorm 20 >/dev/null
    mkdir -p "$work/win"
    wine "$windows/make-demo-installation.exe" "$(winepath -w "$work/win")" --tenants 2 --articles 20 \
        --datanorm 20 </dev/null >/dev/null
    grep -q '^DIR=[A-Z]:\\' "$work/win/Programm/VARNEX.INI" || fail "DIR is no Windows path"

    step "switch-over through the window (Linux, then Windows)"
    session "$work/lin/Programm" "$linux/window-session" "$work/lin-pictures" >"$work/lin-session.txt"
    session "$work/win/Programm" "$windows/window-session.exe" "$pictures" >"$work/win-session.txt"
    grep -qx 'German Qt texts: loaded' "$work/win-session.txt" || fail "Qt's German texts are missing"
    grep -qx 'answered: ACHTUNG!' "$work/win-session.txt" || fail "the backup question was not asked"
    [ "$(grep -c '^confirmed key dialog: ' "$work/win-session.txt")" = 2 ] || fail "not two key dialogs"
    diff <(grep -v '^saved ' "$work/lin-session.txt") <(grep -v '^saved ' "$work/win-session.txt") >&2 ||
        fail "the sessions answered different boxes"
    same_installations "$work/lin" "$work/win" "$linux"

    step "the window's caption"
    local lin_caption win_caption
    lin_caption=$(caption "$work/lin/Programm" "$linux/zamMehrwertsteuerTool" "zam Mehrwertsteuer-Tool")
    win_caption=$(caption "$work/win/Programm" "$windows/zamMehrwertsteuerTool.exe" "zam Mehrwertsteuer-Tool")
    echo "$win_caption" | grep -q 'Version: [0-9]' || fail "no version in the caption \"$win_caption\""
    [ "$lin_caption" = "$win_caption" ] || fail "captions differ: \"$lin_caption\" and \"$win_caption\""

    step "the programs from the zip, alone in a folder"
    mkdir -p "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked"
    local folder
    folder=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
    for exe in "$folder"/*.exe; do
        imports_only_system_dlls "$exe" || fail "$(basename "$exe") needs a DLL beyond Windows' own"
    done
    local help
    help=$(cd "$folder" && timeout 120 wine mwst-konsole.exe --help </dev/null) || true
    echo "$help" | grep -q '^Aufruf: ' || fail "mwst-konsole.exe from the zip printed no help"
    # Without "varnex.ini" beside it the window refuses in a box named after the program.
    caption "$folder" "$folder/zamMehrwertsteuerTool.exe" "zamMehrwertsteuerTool" >/dev/null
    echo "The window's program on Windows ran the switch-over as on Linux; both programs start from the zip."
}

step() { echo "-- $*"; }
fail() {
    echo "Windows window test: $*" >&2
    exit 1
}

# imports_only_system_dlls EXE: every DLL it imports is one of Wine's system
# folder, where Windows' own DLLs lie, or an API set (api-ms-win-…), which
# Windows' loader resolves itself.
imports_only_system_dlls() {
    local system=$WINEPREFIX/drive_c/windows/system32 dll
    while read -r dll; do
        [[ ${dll,,} == api-ms-win-* ]] && continue
        [ -n "$(find "$system" -maxdepth 1 -iname "$dll")" ] || { echo "imports $dll" >&2; return 1; }
    done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -nE 's/^[[:space:]]*DLL Name: //p')
}

# placed FOLDER PROGRAM: the program where the tool is started from, the
# workstation folder: the path of its copy there, or its own if it lies there.
placed() {
    local copy
    copy=$1/$(basename "$2")
    [ "$2" -ef "$copy" ] || cp "$2" "$copy"
    echo "$copy"
}

# start SECONDS PROGRAM [ARG...]: becomes the program, ended after SECONDS; a
# Windows program through Wine, its arguments as Windows paths. Called in a
# subshell, which it replaces.
start() {
    local limit=$1 program=$2
    shift 2
    if [[ $program == *.exe ]]; then
        local arguments=() argument
        for argument; do arguments+=("$(winepath -w "$argument")"); done
        exec timeout "$limit" wine "$program" "${arguments[@]}"
    fi
    exec timeout "$limit" "$program" "$@"
}

# session FOLDER PROGRAM PICTURES: the scripted switch-over from the
# workstation folder, within 600 s; prints what the program printed.
session() {
    local folder=$1 program=$2 copy rc=0
    mkdir -p "$3"
    copy=$(placed "$folder" "$program")
    (cd "$folder" && start 600 "$copy" "$3" </dev/null 2>"$work/errors.txt") | tr -d '\r' || rc=$?
    rm -f "$copy"
    [ $rc = 0 ] && return 0
    tail -n 20 "$work/errors.txt" >&2
    [ $rc = 124 ] && fail "$(basename "$program") did not finish within 600 s"
    fail "$(basename "$program") failed (exit code $rc)"
}

# same_installations LINUX WINDOWS LINUX_BIN
same_installations() {
    local lin=$1 win=$2 dump=$3/table-dump listing store
    if ! listing=$(diff -r -x 'MwSt-Protokolle' -x VARNEX.INI -x '*.tdbt' "$lin" "$win"); then
        echo "$listing" | head -n 20 >&2
        fail "the installations differ"
    fi
    diff <(grep -v '^DIR=' "$lin/Programm/VARNEX.INI") <(grep -v '^DIR=' "$win/Programm/VARNEX.INI") >&2 ||
        fail "VARNEX.INI differs"
    while read -r store; do
        diff <("$dump" "$lin/$store") <("$dump" "$win/$store") >/dev/null || fail "the Datanorm store $store differs"
    done < <(cd "$lin" && find . -name '*.tdbt')
}

# caption FOLDER PROGRAM START: starts the program from the folder, waits up
# to 120 s for its window whose name begins with START, prints that name and
# ends the program.
caption() {
    local folder=$1 program=$2 start=$3 copy pid name=
    copy=$(placed "$folder" "$program")
    (cd "$folder" && start 300 "$copy" </dev/null >/dev/null 2>&1) &
    pid=$!
    for _ in $(seq 600); do
        # Not the hidden 1x1 helper windows a toolkit names after the program.
        name=$(xwininfo -root -tree | grep -v ' 1x1+' | grep -o "\"$start[^\"]*\":" | head -n 1 |
            sed 's/^"//; s/":$//') || true
        [ -n "$name" ] || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.2
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$program" -ef "$copy" ] || rm -f "$copy"
    [ -n "$name" ] || fail "$(basename "$program") showed no window \"$start\""
    echo "$name"
}

if [ "${1:-}" = --in-display ]; then
    shift
    in_display "$@"
    exit 0
fi

source scripts/deps.sh
zam_ensure_packages openbox x11-utils xvfb xauth unzip
zip=$(scripts/windows-release.sh | tail -n 1)
windows=$root/${ZAM_WINDOWS_WINDOW_BUILD_DIR:-build-windows-window}
cmake --build "$windows" --target window-session make-demo-installation -j "${ZAM_JOBS:-$(nproc)}" >/dev/null
linux=$root/${ZAM_BUILD_DIR:-build}
cmake -S . -B "$linux" -G Ninja >/dev/null
cmake --build "$linux" --target window-session zamMehrwertsteuerTool make-demo-installation table-dump \
    -j "${ZAM_JOBS:-$(nproc)}" >/dev/null
pictures=$windows/pictures
rm -rf "$pictures"
xvfb-run -a -s "-screen 0 1366x768x24" scripts/screenshot-session.sh \
    "$0" --in-display "$windows/bin" "$linux/bin" "$zip" "$pictures"
if [ "${1:-}" = --docs ]; then
    for picture in window-during screen-during completion-notice; do
        cp "$pictures/$picture.png" "docs/windows-$picture.png"
    done
fi
