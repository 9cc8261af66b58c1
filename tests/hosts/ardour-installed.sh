#!/usr/bin/env bash
# An edition as a user installs it and Ardour finds it: `cmake --install BUILD --prefix
# ~/.local` with HOME at a new, empty folder, then Ardour, headless, takes the installed
# plug-in from its own search paths, in both formats (tests/hosts/ardour-render.sh
# --installed): the bundle from ~/.vst3, which Ardour searches by default, and the VST 2
# library from ~/.vst once Ardour's Linux VST path holds it, as the user adds it. Its
# scanner accepts each; a session plays it (the instrument a phrase on a MIDI track, the
# effect a stereo test signal on an audio track), saves, reloads in a new process and plays
# the same again.
#   ardour-installed.sh [--effect] [--blocks "1024 ..."] [--params "Name=value;..."]
#                       [--min-level DBFS] EDITION BUILD
# Exit 0 when the installation holds both formats and every check passes in both, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
options=()
while [ $# -gt 2 ]; do
    case $1 in
        --effect) options+=("$1"); shift; continue ;;
        --blocks|--params|--min-level) options+=("$1" "$2") ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 2 ] || { echo "usage: $0 [options] EDITION BUILD"; exit 1; }
edition=$1 build=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/zuna-installed.XXXXXX")
# The build's record of an installation a developer made is set aside and put back.
mkdir -p "$work/saved"
for record in install_manifest.txt install_folders.txt; do
    [ -e "$build/$record" ] && mv "$build/$record" "$work/saved/"
done
restore() {
    for record in install_manifest.txt install_folders.txt; do
        rm -f "$build/$record"
        [ -e "$work/saved/$record" ] && mv "$work/saved/$record" "$build/"
    done
}
trap restore EXIT
# A user with nothing of ours yet: the installation and the plug-ins see only this home.
export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DESTDIR
mkdir -p "$HOME"
if ! cmake --install "$build" --prefix "$HOME/.local" >"$work/install.log" 2>&1; then
    echo "FAIL: cmake --install $build --prefix ~/.local failed:"
    sed 's/^/  /' "$work/install.log"
    exit 1
fi

failures=0
for plugin in "$HOME/.vst3/$edition.vst3" "$HOME/.vst/$edition.so"; do
    echo "== installed ${plugin#"$HOME"/}"
    if [ ! -e "$plugin" ]; then
        echo "FAIL: the installation holds no ${plugin#"$HOME"/}"
        failures=$((failures + 1))
        continue
    fi
    "$here/ardour-render.sh" --installed "${options[@]}" "$plugin" || failures=$((failures + 1))
done
if [ $failures -ne 0 ]; then
    echo "FAILED: $failures installed plug-in(s); the installation is in $work"
    exit 1
fi
restore
trap - EXIT
rm -rf "$work"
echo "PASS: the installed $edition in both formats"
