#!/usr/bin/env bash
# windows-deps.sh: builds the dependencies of the Windows build into
# .cache/windows-deps/install (the toolchain file cmake/mingw-w64-x86_64.cmake
# finds them there):
#   SQLite      the amalgamation made from Debian's source package of the very
#               version the Linux build links, compiled with MinGW-w64
#   GoogleTest  the sources Debian's googletest package installs
#   CLI11       its headers, copied (the host's include folder holds glibc's
#               headers and must stay off a MinGW include path)
# Each part is built once; a second run finds it and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/private-apt.sh
zam_ensure_packages "${ZAM_WINDOWS_PACKAGES[@]}"

root=$PWD
cache=$root/.cache/windows-deps
install=$cache/install
mkdir -p "$install/include" "$install/lib"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
jobs=$(nproc)

# Debian's library deletes securely (freed pages are zeroed): the Windows
# build must too, or the Datanorm stores of the two builds differ byte by byte.
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_SECURE_DELETE)

build_sqlite() {
    [ -f "$install/lib/libsqlite3.a" ] && [ "$(cat "$install/lib/sqlite3.flags" 2>/dev/null)" = "${sqlite_flags[*]}" ] &&
        return 0
    local version work=$cache/sqlite
    version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
    echo "SQLite $version (Debian source package) ..."
    zam_private_apt "$cache/apt"
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && apt-get "${zam_apt_options[@]}" source -qq "sqlite3=$version" >/dev/null)
    local tree
    tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
    # The amalgamation, made by the source tree's own generator on the host.
    mkdir -p "$work/amalgamation"
    (cd "$work/amalgamation" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
    "${launcher[@]}" x86_64-w64-mingw32-gcc-posix "${sqlite_flags[@]}" -c "$work/amalgamation/sqlite3.c" -o "$work/sqlite3.o"
    rm -f "$install/lib/libsqlite3.a"
    x86_64-w64-mingw32-ar rcs "$install/lib/libsqlite3.a" "$work/sqlite3.o"
    echo "${sqlite_flags[*]}" >"$install/lib/sqlite3.flags"
    cp "$work/amalgamation/sqlite3.h" "$install/include/"
    rm -rf "$work"
}

build_googletest() {
    [ -f "$install/lib/libgtest.a" ] && return 0
    echo "GoogleTest (Debian's sources in /usr/src/googletest) ..."
    local work=$cache/googletest
    rm -rf "$work"
    cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache} \
        -DCMAKE_INSTALL_PREFIX="$install" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=OFF >/dev/null
    cmake --build "$work" -j "$jobs" >/dev/null
    cmake --install "$work" >/dev/null
    rm -rf "$work"
}

copy_cli11() {
    [ -f "$install/lib/cmake/CLI11/CLI11Config.cmake" ] && return 0
    echo "CLI11 (headers) ..."
    rm -rf "$install/include/CLI"
    cp -r /usr/include/CLI "$install/include/CLI"
    mkdir -p "$install/lib/cmake/CLI11"
    cat >"$install/lib/cmake/CLI11/CLI11Config.cmake" <<'CONFIG'
# CLI11, header-only, as scripts/windows-deps.sh copied it.
if(NOT TARGET CLI11::CLI11)
    get_filename_component(_cli11_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_cli11_prefix}/include")
endif()
CONFIG
}

build_sqlite
build_googletest
copy_cli11
