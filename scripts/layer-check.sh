#!/usr/bin/env bash
# Fails when a source includes a file by a relative path that climbs out of
# its folder ("../"): such an include would pass by the include roots through
# which the build lets each library see only the libraries it may use
# (cmake/ZamLayers.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

climbing=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\.' "${files[@]}" || true)
if [ -n "$climbing" ]; then
    echo "Includes that climb out of their folder (include by the library's path instead):"
    echo "$climbing" | sed 's/^/  /'
    exit 1
fi
