# Sourced by run.sh and test.sh: makes sure the Debian packages the build needs
# are installed (as root), or tells the user which command to run.
ZAM_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev pxlib-dev libsqlite3-dev libssl-dev
              libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-liberation fonts-dejavu-core
              ccache libcli11-dev clang-format libssl-dev qt6-translations-l10n)
# Only scripts/fuzz.sh needs these: clang with its libFuzzer runtime.
ZAM_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build (scripts/windows-deps.sh, scripts/windows-test.sh): the
# MinGW-w64 cross compiler, Wine to run its programs, and what builds the
# dependencies (SQLite from its Debian source package, GoogleTest's sources).
ZAM_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 googletest libcli11-dev dpkg-dev tcl cmake ninja-build)

# zam_missing_packages [PACKAGE...]: the given packages (default ZAM_PACKAGES) not installed.
zam_missing_packages() {
    local p missing=()
    [ $# -gt 0 ] || set -- "${ZAM_PACKAGES[@]}"
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    echo "${missing[@]}"
}

# zam_ensure_packages [PACKAGE...]: installs them (default ZAM_PACKAGES) or says how.
zam_ensure_packages() {
    local missing
    missing=$(zam_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: $missing"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
    else
        echo "Missing packages. Please run:"
        echo "  sudo apt-get install -y $missing"
        exit 1
    fi
}
