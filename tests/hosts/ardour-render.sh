#!/usr/bin/env bash
# A plug-in in Ardour, headless (ardour7-lua on the dummy audio backend), at each engine
# block size: Ardour's scanner accepts it; a new session puts it on a track (an instrument on
# a MIDI track playing a phrase, an effect on an audio track playing a test signal), sets
# parameters, saves and bounces the track; a new process reloads the session and bounces
# again. Checks: the parameters read back the same after the reload, each bounce is finite,
# not silent and not clipping, and the second bounce equals the first. With --tracks N the
# session holds N tracks, each with its own instance playing the same, bounced in turn: each
# bounce equals the first track's, before the reload and after it.
#   ardour-render.sh [--effect] [--params "Name=value;..."] [--min-level DBFS]
#                    [--blocks "64 1024 4096 8192"] [--seconds S] [--tracks N] [--installed] PLUGIN
# VST 3 parameter values are in the plug-in's units, VST 2 values normalised 0..1. Ardour
# finds the plug-in in a private folder holding only a link to it. With --installed it finds
# an installed plug-in as a user's Ardour does: a bundle in ~/.vst3 on its own default VST 3
# path; a VST 2 library in ~/.vst only once its Linux VST path holds ~/.vst, as the user
# sets it in the Plugin Manager (its default path holds system folders only), here in the
# private configuration.
# Exit 0 when every check passes at every block size, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/host-crash.sh"
kind=instrument params= min_level=-40 blocks="64 1024 4096 8192" seconds=4 tracks=1 installed=0
while [ $# -gt 1 ]; do
    case $1 in
        --effect) kind=effect; shift; continue ;;
        --installed) installed=1; shift; continue ;;
        --params) params=$2 ;; --min-level) min_level=$2 ;; --blocks) blocks=$2 ;; --seconds) seconds=$2 ;; --tracks) tracks=$2 ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 1 ] || { echo "usage: $0 [options] PLUGIN"; exit 1; }
for tool in ardour7-lua sox soxi od timeout gdb file; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (tools/setup-deps.sh --test installs ardour and sox)"; exit 1; }
done
source=$(realpath -m "$1"); source=${source%/}
case $source in
    *.vst3) format=VST3 ;;
    *.so) format=VST2 ;;
    *) echo "FAIL: $source is neither a .vst3 bundle nor a .so library"; exit 1 ;;
esac
[ -e "$source" ] || { echo "FAIL: $source does not exist"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zuna-ardour.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [ $failures -eq 0 ]; then
        echo "PASS: $format \"$name\" ($kind, $tracks track(s)) at block sizes $blocks"
        rm -rf "$work"
        exit 0
    fi
    echo "FAILED: $failures check(s); logs in $work"
    exit 1
}

# A private configuration (our Lua helpers), cache (the scan) and plug-in folder holding only
# this plug-in, through a link so that the build stays where it is; or, installed, Ardour's
# own search paths.
mkdir -p "$work/config/ardour7" "$work/cache" "$work/plugins"
cp -r "$here/ardour/scripts" "$work/config/ardour7/"
if [ $installed = 1 ]; then
    case $source in
        "$HOME/.vst3/"*.vst3 | "$HOME/.vst/"*.so) ;;
        *) echo "FAIL: $source is not where a user installation puts it (~/.vst3, ~/.vst)"; exit 1 ;;
    esac
    unset VST3_PATH LXVST_PATH VST_PATH
    if [ $format = VST2 ]; then
        cat >"$work/config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-lxvst" value="~/.vst"/>
  </Config>
</Ardour>
XML
    fi
    plugin=$source
else
    ln -s "$source" "$work/plugins/$(basename "$source")"
    plugins=$work/plugins
    plugin=$work/plugins/$(basename "$source")
fi
scan=$(ZH_CACHE=$work/cache "$here/ardour-scan.sh" "$plugin")
scan_rc=$?
grep -v '^  scanner: \[Info\]' <<<"$scan"
name=$(sed -n 's/^OK [^ ]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -1)
[ $scan_rc -eq 0 ] && [ -n "$name" ] || { fail "Ardour's scanner did not accept the plug-in"; finish; }

# What the plug-ins print reaches the host's console: a new instance (here with no preset
# folder yet when HOME is new) prints nothing, and traces only when ZUNA_TRACE asks.
ours='Error: PresetBrowser|got MouseButtonPress|^ *(scanner: )?numIns |vqContextMenu has no parent|QStandardPaths:'
printed() { # what, text
    local lines
    [ -n "${ZUNA_TRACE:-}" ] && [ "$ZUNA_TRACE" != 0 ] && return
    lines=$(grep -E "$ours" <<<"$2")
    [ -z "$lines" ] || fail "$1: the plug-in printed to the host's console:"$'\n'"$lines"
}
printed "the scan" "$scan"

export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
if [ $installed = 0 ]; then
    if [ $format = VST3 ]; then export VST3_PATH=$plugins; else export LXVST_PATH=$plugins; fi
fi
export ZH_PLUGIN=$name ZH_FORMAT=$format ZH_KIND=$kind ZH_SECONDS=$seconds ZH_PARAMS=$params ZH_TRACKS=$tracks

# Non-finite samples in a 32-bit float WAV (sox reads NaN as a number and cannot see them).
nonfinite() {
    local at
    at=$(grep -obUa -m1 'data' "$1" | head -1 | cut -d: -f1)
    [ -n "$at" ] || { echo 0; return; }
    od -An -v -f -j $((at + 8)) "$1" | grep -oiE 'nan|inf' | wc -l
}
peak() { sox -V1 "$@" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'; }

# One ardour7-lua step; each track's bounce (a mono file per channel) becomes one interleaved
# WAV, <prefix>-<track>.wav. Track 1's lines are untagged, track n's tagged "-n".
step() { # create|reload, block, session folder, wav prefix
    local log=$work/$1-$2.log files=() f rc t key
    ZH_STEP=$1 ZH_BLOCK=$2 ZH_SESSION=$3 run_host "$log" 600 ardour7-lua "$here/ardour/session.lua"
    rc=$host_rc
    grep -E '^ZH plugin|^\[ERROR\]|^Error: |ZH FAIL' "$log" | sed "s/^/  [$1 $2] /"
    printed "$1 at block $2" "$(cat "$log")"
    if [ $rc -ne 0 ] || ! grep -q '^ZH done' "$log"; then
        fail "$1 at block $2: ardour7-lua exited with $rc"; return 1
    fi
    for t in $(seq 1 "$tracks"); do
        files=() key="ZH bounce"
        [ "$t" -gt 1 ] && key="ZH bounce-$t"
        while read -r f; do files+=("$f"); done < <(sed -n "s/^$key [0-9]* //p" "$log")
        [ ${#files[@]} -gt 0 ] || { fail "$1 at block $2: the bounce of track $t wrote no file"; return 1; }
        for f in "${files[@]}"; do
            [ "$(nonfinite "$f")" = 0 ] || fail "$1 at block $2: non-finite samples in $(basename "$f")"
        done
        if [ ${#files[@]} -eq 1 ]; then sox -V1 "${files[0]}" -e floating-point -b 32 "$4-$t.wav"
        else sox -V1 -M "${files[@]}" -e floating-point -b 32 "$4-$t.wav"; fi
    done
}

check_level() { # what, wav
    local level
    level=$(peak "$2")
    echo "  $1: peak $level dBFS, $(soxi -c "$2") channels, $(soxi -s "$2") samples"
    awk -v p="$level" -v m="$min_level" 'BEGIN { exit !(p == "-inf" || p == "" || p + 0 < m + 0) }' &&
        fail "$1: peak $level dBFS is below $min_level dBFS"
    awk -v p="$level" 'BEGIN { exit !(p + 0 > 0) }' && fail "$1: peak $level dBFS clips"
}

# Peak of the difference of two WAVs; it fails when above -120 dBFS.
compare() { # what, wav, wav
    local difference
    difference=$(sox -V1 -m -v 1 "$2" -v -1 "$3" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
    echo "  $1: peak $difference dBFS"
    awk -v d="$difference" 'BEGIN { exit !(d == "" || (d != "-inf" && d + 0 > -120)) }' &&
        fail "block $block: $1 is not silent (peak $difference dBFS)"
}

for block in $blocks; do
    echo "== block size $block"
    session=$work/session-$block
    first=$work/first-$block second=$work/second-$block
    step create "$block" "$session" "$first" || continue
    check_level "first bounce" "$first-1.wav"
    step reload "$block" "$session" "$second" || continue
    check_level "bounce after reload" "$second-1.wav"
    if ! diff <(grep '^ZH param' "$work/create-$block.log") <(grep '^ZH param' "$work/reload-$block.log") >"$work/params-$block.diff"; then
        fail "block $block: parameters differ after the reload (< saved, > reloaded)"
        sed 's/^/    /' "$work/params-$block.diff"
    fi
    compare "bounce after reload minus first bounce" "$first-1.wav" "$second-1.wav"
    for t in $(seq 2 "$tracks"); do
        compare "track $t's first bounce minus track 1's" "$first-1.wav" "$first-$t.wav"
        compare "track $t's bounce after reload minus track 1's first" "$first-1.wav" "$second-$t.wav"
    done
done
finish
