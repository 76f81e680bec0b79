# Sourced by the scripts that fetch Debian source packages: apt with the
# machine's own sources turned into source-package sources, in a folder of its
# own, so the system's apt configuration stays as it is.
#
#   zam_private_apt DIR   sets up DIR once (a second call reuses it) and sets
#                         zam_apt_options, the options apt-get needs to use it:
#                         apt-get "${zam_apt_options[@]}" source PACKAGE=VERSION
zam_private_apt() {
    local apt=$1 f
    zam_apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                     -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt" -o "APT::Sandbox::User=root")
    [ -f "$apt/updated" ] && return 0
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -nE 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt/sources.list.d/$(basename "$f").list"
    done
    apt-get "${zam_apt_options[@]}" update -qq
    touch "$apt/updated"
}
