#!/usr/bin/env bash
# windows-test.sh: the Windows stage. Cross-builds the console, the demo
# generator, the table dump and the test programs for 64-bit Windows into
# build-windows/ (scripts/windows-deps.sh builds the dependencies once) and
# runs the test programs through Wine with CTest; then the end-to-end
# comparison with the Linux programs of build/ (scripts/windows-e2e.sh) and
# the crash test of the Windows console (scripts/windows-kill-points.sh).
# ZAM_JOBS: parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/windows-deps.sh

root=$PWD
build=${ZAM_WINDOWS_BUILD_DIR:-build-windows}
jobs=${ZAM_JOBS:-$(nproc)}
export ZAM_JOBS=$jobs
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}" CCACHE_NOHASHDIR=1
# A Wine prefix of the clone's own, without a display, quiet, and without the
# offer to install Wine's .NET and HTML engines.
export WINEPREFIX=$root/.cache/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's server stays up for the whole stage (each program then starts in a
# fraction of a second), detached from this script's output: its background
# processes would otherwise hold CTest's output pipes open.
start_wine() {
    mkdir -p "$WINEPREFIX"
    # One that already runs for this prefix serves as well.
    setsid wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot --init </dev/null >/dev/null 2>&1
    temp_on_tmpfs
}
stop_wine() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    if [ -n "${wine_temp:-}" ]; then
        rm -rf "$wine_temp" "$wine_temp_link"
        mkdir -p "$wine_temp_link"
    fi
}
trap stop_wine EXIT
# Windows' temporary folder, where the tests make their installations, on
# tmpfs where there is one: each sync there would otherwise reach the disk.
temp_on_tmpfs() {
    [ -d /dev/shm ] || return 0
    wine_temp_link=$WINEPREFIX/drive_c/users/$(whoami)/Temp
    wine_temp=$(mktemp -d /dev/shm/zam-wine-temp-XXXXXX)
    rm -rf "$wine_temp_link"
    ln -s "$wine_temp" "$wine_temp_link"
}

# Tests that cannot hold on Windows (README: Windows).
excluded=(
    # symbolic links: MinGW's std::filesystem makes none (Windows asks a privilege for them)
    'FileTools\.doesFileExistOnlyForRegularFiles'
    'IniFile\.writingKeepsPermissionsLinksAndTheOnDiskSpelling'
    # names that differ in letter case only: Windows' file systems hold one of them
    'FileSystemTest\.findEntryNoCasePrefersTheExactNameThenTheSmallestSpelling'
    # a directory's write bits: Windows has none (its read-only attribute does not stop writes)
    'TableCheckTest\.aSettingsFileMustBeWritableWithItsDirectory'
    'UndoStopTest\.saysThatTheUndoDidNotStartAndWritesNothing/journalFolderWithoutWriteBits'
    # compares with the build folder's Linux path, which Wine shows under another name
    'DMMainTest\.programDirectoryDefaultsToTheExecutablesDirectory'
)
exclude=$(IFS='|'; echo "${excluded[*]}")

start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DZAM_BUILD_UI=OFF >/dev/null
start_wine
cmake --build "$build" -j "$jobs"
# A test gets a second run: under load Wine now and then loses a test program
# while it starts (it ends at once, without output); a real fault fails twice.
(cd "$build" && ctest --output-on-failure -j "$jobs" -E "$exclude" --repeat until-pass:2)
linux=${ZAM_BUILD_DIR:-build}
cmake -S . -B "$linux" -G Ninja >/dev/null
cmake --build "$linux" --target mwst-konsole make-demo-installation -j "$jobs" >/dev/null
scripts/windows-e2e.sh "$root/$linux/bin" "$root/$build/bin"
scripts/windows-kill-points.sh "$root/$build/bin"
echo "Windows stage: $(($(date +%s) - start)) s"
