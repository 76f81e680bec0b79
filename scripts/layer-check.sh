#!/usr/bin/env bash
# Fails when a source includes a file by a relative path that climbs out of
# its folder ("../"): such an include would pass by the include roots through
# which the build lets each library see only the libraries it may use
# (cmake/ZamLayers.cmake). Fails as well when a source outside the
# operating-system layer (platform/files) includes a system header: every
# call to the system goes through platform/files/Os.h. Test harnesses
# (tests/, fuzz/, bench/) may use the system directly.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi

climbing=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\.' "${files[@]}" || true)
if [ -n "$climbing" ]; then
    echo "Includes that climb out of their folder (include by the library's path instead):"
    echo "$climbing" | sed 's/^/  /'
    exit 1
fi

product=()
for file in "${files[@]}"; do
    case "$file" in
    platform/files/* | tests/* | fuzz/* | bench/*) ;;
    *) product+=("$file") ;;
    esac
done
posix='sys/[^>]*|arpa/[^>]*|netinet/[^>]*|linux/[^>]*|(unistd|fcntl|dirent|pwd|grp|termios|signal|dlfcn|spawn|poll|pthread|iconv|langinfo|netdb|utime|syslog|ftw|glob|wordexp)\.h'
win32='(windows|winbase|winnt|winsock2|ws2tcpip|io|direct|process|conio|shlobj|shlwapi|bcrypt|wincrypt|psapi|tlhelp32)\.h'
system=$(grep -nEi "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($posix|$win32)>" "${product[@]}" || true)
if [ -n "$system" ]; then
    echo "System headers outside the operating-system layer (call it through platform/files/Os.h):"
    echo "$system" | sed 's/^/  /'
    exit 1
fi
