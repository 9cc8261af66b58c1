#!/usr/bin/env bash
# The effect edition as a user installs it and a host finds it: `cmake --install BUILD
# --prefix ~/.local` with HOME at a new, empty folder, then Ardour, headless, takes the
# installed ZunaFX from where Linux hosts look (~/.vst3/ZunaFX.vst3, ~/.vst/ZunaFX.so): its
# scanner accepts it, a session plays a stereo test signal through it on an audio track,
# saves, reloads in a new process and plays the same again (tests/hosts/ardour-render.sh).
#   ardour-installed.sh [--blocks "1024 ..."] [--params "Name=value;..."] [--min-level DBFS] BUILD
# Exit 0 when the installation holds both formats and every check passes in both, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
options=()
while [ $# -gt 1 ]; do
    case $1 in
        --blocks|--params|--min-level) options+=("$1" "$2") ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 1 ] || { echo "usage: $0 [options] BUILD"; exit 1; }
build=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/zuna-installed.XXXXXX")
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
for plugin in "$HOME/.vst3/ZunaFX.vst3" "$HOME/.vst/ZunaFX.so"; do
    echo "== installed ${plugin#"$HOME"/}"
    if [ ! -e "$plugin" ]; then
        echo "FAIL: the installation holds no ${plugin#"$HOME"/}"
        failures=$((failures + 1))
        continue
    fi
    "$here/ardour-render.sh" --effect --in-place "${options[@]}" "$plugin" || failures=$((failures + 1))
done
if [ $failures -ne 0 ]; then
    echo "FAILED: $failures installed plug-in(s); the installation is in $work"
    exit 1
fi
rm -rf "$work"
echo "PASS: the installed ZunaFX in both formats"
