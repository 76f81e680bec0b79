#!/usr/bin/env bash
# Fails when a C++ source is not laid out as .clang-format says: lists the
# files and prints the command that formats them. --fix formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh installs it)"; exit 1; }

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

# clang-format reports each misformatted spot as "FILE:LINE:COLUMN: warning: ...".
mapfile -t unformatted < <(clang-format --dry-run "${files[@]}" 2>&1 |
                           sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*-Wclang-format-violations.*/\1/p' | sort -u)
[ ${#unformatted[@]} -eq 0 ] && exit 0

if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${unformatted[@]}"
    echo "Formatted ${#unformatted[@]} files."
    exit 0
fi
echo "Not formatted as .clang-format says (${#unformatted[@]} files):"
printf '  %s\n' "${unformatted[@]}"
echo "Format them with:"
echo "  clang-format -i ${unformatted[*]}"
echo "or: scripts/format-check.sh --fix"
exit 1
