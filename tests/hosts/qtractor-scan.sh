#!/usr/bin/env bash
# Qtractor's plug-in scanner (a Qt program of its own that loads, opens, closes and unloads
# each library named on its input) on a VST 2 library, twice in one process, and what it
# reports checked: a "VST|name|inputs:outputs|midi in:out|..." line per scan and a clean exit.
#   qtractor-scan.sh [--name N] [--inputs N] [--outputs N] [--midi-inputs N] LIBRARY
set -u
name= inputs= outputs= midi=
while [ $# -gt 1 ]; do
    case $1 in
        --name) name=$2 ;; --inputs) inputs=$2 ;; --outputs) outputs=$2 ;; --midi-inputs) midi=$2 ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 1 ] || { echo "usage: $0 [options] LIBRARY"; exit 1; }
library=$(realpath -m "$1")
scanner=
for s in /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan /usr/lib/qtractor/qtractor_plugin_scan; do
    [ -x "$s" ] && { scanner=$s; break; }
done
[ -n "$scanner" ] || { echo "FAIL: qtractor_plugin_scan is missing: install Debian's qtractor (tools/setup-deps.sh --test)"; exit 1; }
[ -f "$library" ] || { echo "FAIL: $library does not exist"; exit 1; }

out=$(mktemp) err=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$home"' EXIT
# A display-less machine: Qt's offscreen platform; a private home for anything written.
printf 'VST:%s\nVST:%s\n' "$library" "$library" |
    HOME=$home XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen timeout -k 5 120 "$scanner" >"$out" 2>"$err"
rc=$?
sed 's/^/  scanner: /' "$out"
sed 's/^/  scanner (stderr): /' "$err"
bad=0
if [ $rc -ne 0 ]; then
    if [ $rc -gt 128 ] && [ $rc -lt 160 ]; then
        echo "FAIL: the scanner died with signal $((rc - 128))"
    else
        echo "FAIL: the scanner exited with $rc"
    fi
    bad=1
fi
lines=$(grep -c "^VST|" "$out")
[ "$lines" -eq 2 ] || { echo "FAIL: $lines scan results, expected 2 (one per request)"; bad=1; }
while IFS='|' read -r _ got_name io midi_io _; do
    got_in=${io%%:*} got_out=${io#*:} got_midi=${midi_io%%:*}
    echo "OK VST2 name=\"$got_name\" inputs=$got_in outputs=$got_out midi_inputs=$got_midi"
    check() { # what, got, expected
        if [ -n "$3" ] && [ "$2" != "$3" ]; then echo "FAIL: $1 is \"$2\", expected \"$3\""; bad=1; fi
    }
    check name "$got_name" "$name"
    check "audio inputs" "$got_in" "$inputs"
    check "audio outputs" "$got_out" "$outputs"
    check "MIDI inputs" "$got_midi" "$midi"
done < <(grep "^VST|" "$out")
exit $bad
