#!/usr/bin/env bash
# The main job, from a fresh clone: builds the instrument's VST 3 bundle and our headless
# host tool, then shows what a host sees of the bundle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-deps.sh"
build=${ZUNA_BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF -DZUNA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target Zuna zuna-host
"$build/tools/zuna-host/zuna-host" scan "$build/Zuna.vst3"
