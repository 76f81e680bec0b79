#!/usr/bin/env bash
# windows-qt.sh: builds a static Qt for 64-bit Windows (MinGW-w64) from Debian's
# source package of the installed Linux Qt, once, into a cache folder outside
# the clone named by the Qt version and a hash of the build options:
#   ${XDG_CACHE_HOME:-~/.cache}/zam-windows-qt/<version>-<hash>/
#     qt/         the installed Qt (the Windows build finds it there)
#     licenses/   the licence texts of Qt and of its bundled libraries
# A second run finds it and does nothing. Prints the Qt folder on its last line.
#   scripts/windows-qt.sh --where   prints the Qt folder if it is built, else fails
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/private-apt.sh
[ "${1:-}" = --where ] || zam_ensure_packages "${ZAM_WINDOWS_PACKAGES[@]}" qt6-base-dev qt6-base-dev-tools

root=$PWD
source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
version=${source_version%%+*}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
# Debian's source leaves out the tablet interface's header (its licence forbids
# changes), so the Windows platform plugin is built without tablet events.
options=(-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
         -qt-host-path /usr -static -release -no-opengl -no-dbus -no-icu -nomake tests -nomake examples
         -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-doubleconversion -no-freetype -no-fontconfig -no-zstd
         -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
         -no-feature-xml -no-feature-testlib -no-feature-vulkan -no-feature-tabletevent)
hash=$({ echo "$source_version ${options[*]}"; cat "$toolchain"; x86_64-w64-mingw32-g++-posix --version; } |
    sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zam-windows-qt
dir=$cache/$version-$hash
if [ -f "$dir/complete" ]; then
    echo "$dir/qt"
    exit 0
fi
[ "${1:-}" = --where ] && exit 1

echo "Qt $source_version for Windows (static, MinGW-w64) into $dir ..."
start=$(date +%s)
rm -rf "$dir" && mkdir -p "$dir"
zam_private_apt "$cache/apt"
(cd "$dir" && apt-get "${zam_apt_options[@]}" source -qq "qt6-base=$source_version") >"$dir/source.log" 2>&1 ||
    { tail -n 20 "$dir/source.log"; exit 1; }
src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
# Qt records the toolchain file it was configured with: a copy of its own
# keeps the cache independent of this clone.
cp "$toolchain" "$dir/mingw-w64-x86_64.cmake"
# ccache then also serves a build of other options in a folder of another name.
export CCACHE_BASEDIR=$dir CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$dir/build"
(cd "$dir/build" && "$src/configure" -prefix "$dir/qt" "${options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$dir/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${launcher[@]}") >"$dir/configure.log" 2>&1 ||
    { tail -n 40 "$dir/configure.log"; exit 1; }
cmake --build "$dir/build" -j "${ZAM_QT_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; exit 1; }
cmake --install "$dir/build" >/dev/null

# Qt's own licence texts, and those of the libraries in its source tree, named
# by their folder (src/3rdparty/zlib/LICENSE becomes 3rdparty/zlib-LICENSE).
mkdir -p "$dir/licenses/3rdparty"
cp "$src"/LICENSES/*.txt "$dir/licenses/"
find "$src/src/3rdparty" -mindepth 2 -maxdepth 2 -type f \( -iname '*licen[cs]e*' -o -iname 'COPYING*' \) |
    while read -r f; do cp "$f" "$dir/licenses/3rdparty/$(basename "$(dirname "$f")")-$(basename "$f")"; done
rm -rf "$dir/build" "$src" "$dir"/qt6-base_*
touch "$dir/complete"
echo "Qt for Windows built in $(($(date +%s) - start)) s, $(du -sh "$dir/qt" | cut -f1) installed"
echo "$dir/qt"
