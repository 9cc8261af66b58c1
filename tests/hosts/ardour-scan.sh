#!/usr/bin/env bash
# Ardour's own plug-in scanner (the program Ardour runs in a separate process before it loads
# a plug-in) on a VST 3 bundle or a VST 2 library, with a private cache folder, and what it
# recorded checked against expectations.
#   ardour-scan.sh [--name N] [--vendor V] [--category TEXT] [--inputs N] [--outputs N]
#                  [--midi-inputs N] PLUGIN
# ZH_CACHE=<folder> keeps the scan cache there (a later session run reads it); by default a
# temporary folder. Prints one "OK <format> name=... " line per class Ardour recorded.
# Exit 0 accepted as expected, 1 otherwise.
set -u
name= vendor= category= inputs= outputs= midi=
while [ $# -gt 1 ]; do
    case $1 in
        --name) name=$2 ;; --vendor) vendor=$2 ;; --category) category=$2 ;;
        --inputs) inputs=$2 ;; --outputs) outputs=$2 ;; --midi-inputs) midi=$2 ;;
        *) echo "FAIL: unknown option $1"; exit 1 ;;
    esac
    shift 2
done
[ $# -eq 1 ] || { echo "usage: $0 [options] PLUGIN"; exit 1; }
# Ardour keys its cache on the path as given: keep symbolic links as they are.
plugin=$(realpath -s -m "$1"); plugin=${plugin%/}
libs=/usr/lib/ardour7
case $plugin in
    *.vst3) format=VST3 scanner=$libs/ardour-vst3-scanner tag=VST3Info ;;
    *.so)   format=VST2 scanner=$libs/ardour-vst-scanner tag=VST2Info ;;
    *) echo "FAIL: $plugin is neither a .vst3 bundle nor a .so library"; exit 1 ;;
esac
[ -x "$scanner" ] || { echo "FAIL: $scanner is missing: install Debian's ardour (tools/setup-deps.sh --test)"; exit 1; }
[ -e "$plugin" ] || { echo "FAIL: $plugin does not exist"; exit 1; }

cache=${ZH_CACHE:-}
log=$(mktemp)
if [ -z "$cache" ]; then
    cache=$(mktemp -d)
    trap 'rm -rf "$cache" "$log"' EXIT
else
    mkdir -p "$cache"
    trap 'rm -f "$log"' EXIT
fi
# -f: scan again even when the cache holds this file (a rebuilt plug-in keeps its path).
XDG_CACHE_HOME=$cache LD_LIBRARY_PATH=$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    timeout -k 5 120 "$scanner" -f "$plugin" >"$log" 2>&1
rc=$?
sed 's/^/  scanner: /' "$log"
case $rc in
    124|137) echo "FAIL: the $format scanner hung on the plug-in (killed after 120 s)"; exit 1 ;;
esac
if grep -q '^Error: signal' "$log"; then
    echo "FAIL: the plug-in crashed the $format scanner"; exit 1
fi
# The scanner exits 0 whether or not it accepts the plug-in; it writes a cache file only
# for an accepted one.
file=$(sed -n "s/.*Saved VST[23] plugin cache to //p" "$log" | tail -1)
if [ -z "$file" ] || [ ! -s "$file" ]; then
    echo "FAIL: Ardour's $format scanner rejected the plug-in (exit $rc)"; exit 1
fi

field() { sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p" <<<"$2"; }
classes=0 bad=0
while IFS= read -r record; do
    classes=$((classes + 1))
    if [ $format = VST3 ]; then
        got_vendor=$(field vendor "$record")
        got_in=$(( $(field n_inputs "$record") + $(field n_aux_inputs "$record") ))
    else
        got_vendor=$(field creator "$record")
        got_in=$(field n_inputs "$record")
    fi
    got_name=$(field name "$record") got_category=$(field category "$record")
    got_out=$(field n_outputs "$record") got_midi=$(field n_midi_inputs "$record")
    echo "OK $format name=\"$got_name\" vendor=\"$got_vendor\" category=\"$got_category\" inputs=$got_in outputs=$got_out midi_inputs=$got_midi"
    check() { # what, got, expected
        if [ -n "$3" ] && [ "$2" != "$3" ]; then echo "FAIL: $1 is \"$2\", expected \"$3\""; bad=1; fi
    }
    check name "$got_name" "$name"
    check vendor "$got_vendor" "$vendor"
    check "audio inputs" "$got_in" "$inputs"
    check "audio outputs" "$got_out" "$outputs"
    check "MIDI inputs" "$got_midi" "$midi"
    if [ -n "$category" ] && [[ $got_category != *"$category"* ]]; then
        echo "FAIL: category \"$got_category\" does not hold \"$category\""; bad=1
    fi
done < <(grep "<$tag " "$file")
[ $classes -gt 0 ] || { echo "FAIL: the cache file $file records no plug-in"; exit 1; }
exit $bad
