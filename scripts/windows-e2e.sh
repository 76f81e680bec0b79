#!/usr/bin/env bash
# windows-e2e.sh LINUX_BIN WINDOWS_BIN: the same installation through the
# Linux and the Windows programs (under Wine, with "DIR" a Windows path):
# the demo installation, --check, --dry-run, a switch-over with --backup and
# --report, the switch-back, --undo of the switch-back (each build with its
# own journal, and on copies with the other build's journal) and --restore of
# the backup. After each step every table, index file and ini file must be
# byte-identical between the two (apart from "DIR" in VARNEX.INI and the
# journals, which name their installation's paths). Wine's environment is
# the caller's (scripts/windows-test.sh).
set -euo pipefail
linux=$1
windows=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zam-windows-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Wine's drive Z: is the root folder (winepath, a Wine program of its own,
# under load now and then answers nothing).
windows_path() { echo "Z:${1//\//\\}"; }
lin() { "$linux/mwst-konsole" --program-dir "$work/lin/Programm" "$@" </dev/null; }
win() { wine "$windows/mwst-konsole.exe" --program-dir "$(windows_path "$work/win/Programm")" "$@" </dev/null; }
step() { echo "-- $*"; }

# The installations (by default lin and win) without "DIR" and without the journals.
same_installations() {
    local listing a=$work/${2:-lin} b=$work/${3:-win}
    if ! listing=$(diff -r -x 'MwSt-Protokolle' -x VARNEX.INI "$a" "$b"); then
        echo "The installations differ after: $1" >&2
        echo "$listing" | head -n 20 >&2
        exit 1
    fi
    diff <(grep -v '^DIR=' "$a/Programm/VARNEX.INI") <(grep -v '^DIR=' "$b/Programm/VARNEX.INI") >&2 ||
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
# The copies of both installations get the other build's journal, its paths
# (the installation, the settings files) turned into the copy's: a journal
# names its installation by path, and no system can tell which of its paths
# another system's path stands for.
copy_installation() {
    cp -a "$work/$1" "$work/$2"
    sed -i "s|^DIR=.*|DIR=$3\r|" "$work/$2/Programm/VARNEX.INI"
}
retarget_journal() { # JOURNAL FROM TO SEPARATOR: FROM's paths become TO's, with TO's separator
    local from=${2//\'/\'\'} to=${3//\'/\'\'} sep=$4 other='/'
    [ "$sep" = / ] && other='\'
    moved() { echo "replace(replace($1, '$from', '$to'), '$other', '$sep')"; }
    sqlite3 "$1" "UPDATE run SET installation = $(moved installation);
                  UPDATE shape SET tbl = $(moved tbl) WHERE tbl LIKE '$from%';"
}
win_dir=$(windows_path "$work/win")
copy_installation lin lin-cross "$work/lin-cross"
copy_installation win win-cross "$(windows_path "$work/win-cross" | sed 's/\\/\\\\/g')"
cp "$(newest "$work/win")" "$work/win-journal.mwst"
retarget_journal "$work/win-journal.mwst" "$win_dir" "$work/lin-cross" /
cp "$(newest "$work/lin")" "$work/lin-journal.mwst"
retarget_journal "$work/lin-journal.mwst" "$work/lin" "$(windows_path "$work/win-cross")" '\'
lin --yes --undo "$(newest "$work/lin")" >/dev/null 2>&1
win --yes --undo "$(windows_path "$(newest "$work/win")")" >/dev/null 2>&1
same_installations "the undo"
"$linux/mwst-konsole" --program-dir "$work/lin-cross/Programm" --yes --undo "$work/win-journal.mwst" </dev/null \
    >"$work/lin-cross.txt" 2>&1 || { echo "The Linux undo of the Windows journal failed:" >&2; cat "$work/lin-cross.txt" >&2; exit 1; }
wine "$windows/mwst-konsole.exe" --program-dir "$(windows_path "$work/win-cross/Programm")" --yes \
    --undo "$(windows_path "$work/lin-journal.mwst")" </dev/null >"$work/win-cross.txt" 2>&1 ||
    { echo "The Windows undo of the Linux journal failed:" >&2; cat "$work/win-cross.txt" >&2; exit 1; }
same_installations "the Linux undo of the Windows journal" lin lin-cross
same_installations "the Windows undo of the Linux journal" win win-cross

step "--restore of the backup"
lin --yes --restore "$(find "$work/lin-backup" -mindepth 1 -maxdepth 1 -type d)" >/dev/null 2>&1
win --yes --restore "$(windows_path "$(find "$work/win-backup" -mindepth 1 -maxdepth 1 -type d)")" >/dev/null 2>&1
same_installations "the restore"
echo "The Linux and the Windows programs left byte-identical installations after every step."
