#!/usr/bin/env bash
# The main job, from a fresh clone: builds both editions (the instrument Zuna and the effect
# edition ZunaFX) as VST 3 bundles and VST 2 libraries, our headless host tool, the factory
# presets and the content the build generates (the engine library's tonewheel and drum
# content, the demo MIDI file and the demo's stereo test signal, made by generators); shows
# what a host sees of each bundle; renders the demo MIDI file through Zuna and the test signal
# through ZunaFX's amplifier and rotary cabinet into WAVs under the build dir, printing each
# one's length and peak. A silent render fails. It ends with the commands that install both
# editions and remove them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-deps.sh"
build=${ZUNA_BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF -DZUNA_BUILD_BENCH=OFF >/dev/null
# Without tests and benchmarks the default target is the plug-ins, the tools and the content.
cmake --build "$build"
host="$build/tools/zuna-host/zuna-host"
# The factory presets of the build tree, ahead of any installed ones: the demo starts on
# "Default" as an installed instrument does.
export XDG_DATA_DIRS="$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for bundle in Zuna ZunaFX; do
    echo
    "$host" scan "$build/$bundle.vst3"
done

# render <edition> <input> <output> <what the input is>: prints the render's lines; a
# failed render fails the job, and so does a silent one (a peak below -60 dBFS: what an
# effect passes of silence is far below that).
render() {
    local status=0 log
    echo
    echo "Rendering $2 ($4) through $1:"
    log=$("$host" render "$build/$1.vst3" "$2" "$3" --rate 44100 --block 512) || status=$?
    printf '%s\n' "$log"
    if [ "$status" -ne 0 ]; then
        echo "The render through $1 failed." >&2
        exit "$status"
    fi
    if ! awk -F'[()]' 'BEGIN { level = -1000 } /^Peak:/ { split($2, a, " "); if (a[2] == "dBFS") level = a[1] }
                      END { exit !(level >= -60) }' <<<"$log"; then
        echo "The render through $1 is silent: it did not play." >&2
        exit 1
    fi
}
render Zuna "$build/demo/demo.mid" "$build/demo/demo.wav" "the demo MIDI file"
render ZunaFX "$build/demo/demo-input.wav" "$build/demo/demo-fx.wav" "a stereo test signal"

echo
echo "VST 3 bundles:  $build/Zuna.vst3  $build/ZunaFX.vst3"
echo "VST 2 libraries: $build/Zuna-vst2/Zuna.so  $build/ZunaFX-vst2/ZunaFX.so"
echo "Engine content: $build/content (TonewheelOrgan.twc, drums/)"
echo "Install both editions for your user (~/.vst3, ~/.vst and the presets; README.md says what each host"
echo "needs to find them), and remove them again:"
echo "    cmake --install \"$build\" --prefix ~/.local"
echo "    cmake --build \"$build\" --target uninstall"
