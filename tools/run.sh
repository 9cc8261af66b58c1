#!/usr/bin/env bash
# The main job, from a fresh clone: builds the instrument's VST 3 bundle and VST 2 library, our
# headless host tool and the demo MIDI file (made by a generator at build time), shows what a
# host sees of the bundle, then renders the demo through the instrument into a WAV under the
# build dir and prints its length and peak; a silent render fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-deps.sh"
build=${ZUNA_BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF -DZUNA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target Zuna ZunaVst2 zuna-host zuna_demo_midi zuna_factory_presets
host="$build/tools/zuna-host/zuna-host"
# The factory presets of the build tree, ahead of any installed ones: the demo starts on
# "Default" as an installed instrument does.
export XDG_DATA_DIRS="$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
"$host" scan "$build/Zuna.vst3"

echo
echo "Rendering $build/demo/demo.mid through Zuna:"
status=0
log=$("$host" render "$build/Zuna.vst3" "$build/demo/demo.mid" "$build/demo/demo.wav" --rate 44100 --block 512) || status=$?
printf '%s\n' "$log"
if [ "$status" -eq 0 ] && grep -q '^Peak: 0 (silent)' <<<"$log"; then
    echo "The demo rendered silence: the organ did not play." >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "VST 2 library: $build/Zuna-vst2/Zuna.so"
exit "$status"
