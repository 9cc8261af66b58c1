#!/usr/bin/env bash
# The instrument and the effect edition side by side in one Ardour session, headless: the
# instrument on a MIDI track playing a phrase, the effect on an audio track playing a test
# signal. Both classes are scanned from one plug-in folder, the session is saved, both tracks
# are bounced, then a new process reloads the session and bounces them again. Checks: both
# plug-ins load (no class collides), both bounces are finite, not silent, not clipping, and
# each equals its bounce after the reload.
#   ardour-pair.sh [--block N] [--seconds S] [--min-level DBFS] INSTRUMENT EFFECT
# INSTRUMENT and EFFECT: two .vst3 bundles or two VST 2 .so libraries.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/host-crash.sh"
block=1024 seconds=4 min_level=-40
while [ $# -gt 2 ]; do
    case $1 in
        --block) block=$2 ;; --seconds) seconds=$2 ;; --min-level) min_level=$2 ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 2 ] || { echo "usage: $0 [options] INSTRUMENT EFFECT"; exit 1; }
for tool in ardour7-lua sox od timeout gdb file; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (tools/setup-deps.sh --test installs ardour and sox)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zuna-pair.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [ $failures -eq 0 ]; then
        echo "PASS: $format \"$instrument\" and \"$effect\" side by side"
        rm -rf "$work"
        exit 0
    fi
    echo "FAILED: $failures check(s); logs in $work"
    exit 1
}

mkdir -p "$work/config/ardour7" "$work/cache" "$work/plugins"
cp -r "$here/ardour/scripts" "$work/config/ardour7/"
names=()
for source in "$1" "$2"; do
    source=$(realpath -m "$source"); source=${source%/}
    case $source in
        *.vst3) format=VST3 ;;
        *.so) format=VST2 ;;
        *) echo "FAIL: $source is neither a .vst3 bundle nor a .so library"; exit 1 ;;
    esac
    [ -e "$source" ] || { echo "FAIL: $source does not exist"; exit 1; }
    # VST 2 libraries of one name would clash in one folder: each gets its own.
    mkdir -p "$work/plugins/${#names[@]}"
    ln -s "$source" "$work/plugins/${#names[@]}/$(basename "$source")"
    plugin=$work/plugins/${#names[@]}/$(basename "$source")
    scan=$(ZH_CACHE=$work/cache "$here/ardour-scan.sh" "$plugin")
    rc=$?
    grep -v '^  scanner: \[Info\]' <<<"$scan"
    name=$(sed -n 's/^OK [^ ]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -1)
    [ $rc -eq 0 ] && [ -n "$name" ] || { fail "Ardour's scanner did not accept $source"; finish; }
    names+=("$name")
done
instrument=${names[0]} effect=${names[1]}
[ "$instrument" != "$effect" ] || { fail "both scanned as \"$instrument\""; finish; }

export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
if [ $format = VST3 ]; then export VST3_PATH=$work/plugins/0:$work/plugins/1
else export LXVST_PATH=$work/plugins/0:$work/plugins/1; fi
export ZH_PLUGIN=$instrument ZH_EFFECT=$effect ZH_FORMAT=$format ZH_KIND=pair ZH_SECONDS=$seconds ZH_BLOCK=$block

nonfinite() {
    local at
    at=$(grep -obUa -m1 'data' "$1" | head -1 | cut -d: -f1)
    [ -n "$at" ] || { echo 0; return; }
    od -An -v -f -j $((at + 8)) "$1" | grep -oiE 'nan|inf' | wc -l
}
peak() { sox -V1 "$@" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'; }

# One ardour7-lua step; each track's bounce becomes <prefix>-<track>.wav.
step() { # create|reload, prefix
    local log=$work/$1.log rc track files f
    ZH_STEP=$1 ZH_SESSION=$work/session run_host "$log" 600 ardour7-lua "$here/ardour/session.lua"
    rc=$host_rc
    grep -E '^ZH plugin|^\[ERROR\]|^Error: |ZH FAIL' "$log" | sed "s/^/  [$1] /"
    if [ $rc -ne 0 ] || ! grep -q '^ZH done' "$log"; then fail "$1: ardour7-lua exited with $rc"; return 1; fi
    [ "$(grep -c '^ZH plugin' "$log")" = 2 ] || { fail "$1: not both plug-ins are in the session"; return 1; }
    for track in Zuna ZunaFX; do
        files=()
        while read -r f; do files+=("$f"); done < <(sed -n "s/^ZH bounce-$track [0-9]* //p" "$log")
        [ ${#files[@]} -gt 0 ] || { fail "$1: track $track bounced no file"; continue; }
        for f in "${files[@]}"; do
            [ "$(nonfinite "$f")" = 0 ] || fail "$1: non-finite samples in $track's $(basename "$f")"
        done
        if [ ${#files[@]} -eq 1 ]; then sox -V1 "${files[0]}" -e floating-point -b 32 "$work/$2-$track.wav"
        else sox -V1 -M "${files[@]}" -e floating-point -b 32 "$work/$2-$track.wav"; fi
        level=$(peak "$work/$2-$track.wav")
        echo "  [$1] track $track: peak $level dBFS"
        awk -v p="$level" -v m="$min_level" 'BEGIN { exit !(p == "-inf" || p == "" || p + 0 < m + 0) }' &&
            fail "$1: track $track peaks at $level dBFS, below $min_level dBFS"
        awk -v p="$level" 'BEGIN { exit !(p + 0 > 0) }' && fail "$1: track $track clips ($level dBFS)"
    done
    return 0
}

step create first || finish
step reload second || finish
for track in Zuna ZunaFX; do
    difference=$(sox -V1 -m -v 1 "$work/first-$track.wav" -v -1 "$work/second-$track.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
    echo "  track $track after reload minus first: peak $difference dBFS"
    awk -v d="$difference" 'BEGIN { exit !(d == "" || (d != "-inf" && d + 0 > -120)) }' &&
        fail "track $track: the bounce after the reload differs from the first (peak difference $difference dBFS)"
done
finish
