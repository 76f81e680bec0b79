#!/usr/bin/env bash
# windows-e2e.sh LINUX_BIN WINDOWS_BIN: the same installation through the
# Linux and the Windows programs (under Wine, with "DIR" a Windows path):
# the demo installation, --check, --dry-run, a switch-over with --backup and
# --report, the switch-back, --undo of the switch-back and --restore of the
# backup. After each step every table, index file and ini file must be
# byte-identical between the two (apart from "DIR" in VARNEX.INI and the
# journals, which name their installation's paths). Wine's environment is
# the caller's (scripts/windows-test.sh).
set -euo pipefail
linux=$1
windows=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zam-windows-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT

windows_path() { winepath -w "$1" 2>/dev/null; }
lin() { "$linux/mwst-konsole" --program-dir "$work/lin/Programm" "$@" </dev/null; }
win() { wine "$windows/mwst-konsole.exe" --program-dir "$(windows_path "$work/win/Programm")" "$@" </dev/null; }
step() { echo "-- $*"; }

# The installations without "DIR" and without the journals.
same_installations() {
    local listing
    if ! listing=$(diff -r -x 'MwSt-Protokolle' -x VARNEX.INI "$work/lin" "$work/win"); then
        echo "The installations differ after: $1" >&2
        echo "$listing" | head -n 20 >&2
        exit 1
    fi
    diff <(grep -v '^DIR=' "$work/lin/Programm/VARNEX.INI") <(grep -v '^DIR=' "$work/win/Programm/VARNEX.INI") >&2 ||
        { echo "VARNEX.INI differs after: $1" >&2; exit 1; }
}

step "demo installation"
"$linux/make-demo-installation" "$work/lin" --tenants 2 --articles 20 --datanorm 20 >/dev/null
mkdir -p "$work/win"
wine "$windows/make-demo-installation.exe" "$(windows_path "$work/win")" --tenants 2 --articles 20 --datanorm 20 \
    </dev/null >/dev/null
grep -q '^DIR=[A-Z]:\\' "$work/win/Programm/VARNEX.INI" || { echo "DIR is no Windows path" >&2; exit 1; }
same_installations "the demo installation"

step "--check"
lin --check --tenants all >"$work/lin-check.txt"
win --check --tenants all >"$work/win-check.txt"
diff "$work/lin-check.txt" <(tr -d '\r' <"$work/win-check.txt") >&2

step "--dry-run"
lin --dry-run --tenants all >/dev/null 2>&1
win --dry-run --tenants all >/dev/null 2>&1
same_installations "--dry-run"

step "switch-over with --backup and --report"
mkdir -p "$work/lin-backup" "$work/win-backup"
lin --yes --tenants all --backup "$work/lin-backup" --report "$work/lin-report.csv" >/dev/null 2>&1
win --yes --tenants all --backup "$(windows_path "$work/win-backup")" --report "$(windows_path "$work/win-report.csv")" \
    >/dev/null 2>&1
same_installations "the switch-over"

step "switch-back"
lin --yes --tenants all --back >/dev/null 2>&1
win --yes --tenants all --back >/dev/null 2>&1
same_installations "the switch-back"

step "--undo of the switch-back"
newest() { find "$1/System/MwSt-Protokolle" -name 'MwSt-Protokoll_*.mwst' -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-; }
lin --yes --undo "$(newest "$work/lin")" >/dev/null 2>&1
win --yes --undo "$(windows_path "$(newest "$work/win")")" >/dev/null 2>&1
same_installations "the undo"

step "--restore of the backup"
lin --yes --restore "$(find "$work/lin-backup" -mindepth 1 -maxdepth 1 -type d)" >/dev/null 2>&1
win --yes --restore "$(windows_path "$(find "$work/win-backup" -mindepth 1 -maxdepth 1 -type d)")" >/dev/null 2>&1
same_installations "the restore"
echo "The Linux and the Windows programs left byte-identical installations after every step."
