#!/usr/bin/env bash
# windows-release.sh: builds the two Windows programs, the console
# mwst-konsole.exe and the window zamMehrwertsteuerTool.exe, as static
# executables into build-windows-window/ (Qt from scripts/windows-qt.sh, the
# other dependencies from scripts/windows-deps.sh; each is built once) and
# packs them, the README's German quick guide and the licence texts of the
# libraries linked into them into one zip in dist/. Prints the zip's path on
# its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zam_ensure_packages zip
root=$PWD
qt=$(scripts/windows-qt.sh | tail -n 1)
scripts/windows-deps.sh

build=$root/${ZAM_WINDOWS_WINDOW_BUILD_DIR:-build-windows-window}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}" CCACHE_NOHASHDIR=1
# Qt's toolchain file chains to the MinGW toolchain file Qt was built with and
# adds Qt to the places searched.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DZAM_WINDOWS_DEPS="$root/.cache/windows-deps/install" -DCMAKE_BUILD_TYPE=Release -DZAM_BUILD_UI=ON >/dev/null
cmake --build "$build" --target mwst-konsole zamMehrwertsteuerTool -j "${ZAM_JOBS:-$(nproc)}" >/dev/null

version=$(sed -nE 's/^project\(zamMehrwertsteuerTool VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name=zamMehrwertsteuerTool-$version-windows
stage=$build/release/$name
rm -rf "$build/release" && mkdir -p "$stage/Lizenzen/Qt"
for program in mwst-konsole zamMehrwertsteuerTool; do
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$build/bin/$program.exe"
done
# The quick guide, with Windows line ends for the editor there.
sed -n '/^## Kurzanleitung für Windows/,/^## /p' README.md | sed '$d' | sed 's/$/\r/' >"$stage/LIESMICH.txt"
cp -r "$qt/../licenses/." "$stage/Lizenzen/Qt/"
cp /usr/share/doc/libsqlite3-dev/copyright "$stage/Lizenzen/SQLite.txt"
cp /usr/share/doc/libcli11-dev/copyright "$stage/Lizenzen/CLI11.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/Lizenzen/MinGW-w64-Laufzeit.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/Lizenzen/GCC-Laufzeit.txt"

mkdir -p dist
rm -f "dist/$name.zip"
(cd "$build/release" && zip -qrX "$root/dist/$name.zip" "$name")
echo "$root/dist/$name.zip"
