#!/usr/bin/env bash
# Figures of the whole instrument for the workloads W1, W2 and W3 (bench/OrganWorkloads.h):
# instructions and first-level data-cache read misses per audio second, counted by callgrind
# over the render only (its cache simulation pinned to a 32 KiB, 8-way, 64-byte-line first
# level, so that machines compare); then the resident memory of eight instances in one
# process (bench/organ_instance_memory.cpp).
#
# usage: tools/count-instructions.sh [build folder] [workload ...]
#   build folder: where the bench programs are built; by default build/release-bench, which
#   this script configures as the plug-ins ship (CMAKE_BUILD_TYPE=Release) with the benchmarks
#   on. Any other folder is counted as it is configured; the first line says how.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release-bench}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(W1 W2 W3)

if ! command -v valgrind >/dev/null; then
    echo "valgrind is missing: installing it" >&2
    apt-get install -y valgrind >/dev/null
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    [ "$build" = build/release-bench ] || { echo "$build is not a configured build folder" >&2; exit 1; }
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF -DZUNA_BUILD_BENCH=ON \
        -DZUNA_BUILD_PLUGINS=OFF >/dev/null
fi
cmake --build "$build" --target organ_workload_run organ_instance_memory >/dev/null
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "${type:-none}" | tr '[:lower:]' '[:upper:]'):STRING=//p" "$build/CMakeCache.txt")
echo "Counting $build: build type ${type:-none} (${flags:-no flags})"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-8s %16s %8s %18s %22s\n' workload instructions "audio s" "per audio second" "D1 read misses per s"
for w in "${workloads[@]}"; do
    valgrind --tool=callgrind --cache-sim=yes --D1=32768,8,64 --I1=32768,8,64 --LL=8388608,16,64 \
        --callgrind-out-file="$out/$w.out" --toggle-collect='workload::Instrument::render*' \
        "$build/bench/organ_workload_run" "$w" >"$out/$w.log" 2>&1
    seconds=$(sed -n "s/^$w: \([0-9.]*\) audio seconds.*/\1/p" "$out/$w.log")
    # Events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
    totals=$(sed -n 's/^totals: *//p' "$out/$w.out")
    [ -n "$totals" ] || totals=$(sed -n 's/^summary: *//p' "$out/$w.out")
    read -r ir _ _ _ d1mr _ <<<"$totals"
    awk -v w="$w" -v n="$ir" -v m="$d1mr" -v s="$seconds" \
        'BEGIN { printf "%-8s %16.0f %8g %16.1f M %20.2f M\n", w, n, s, n / s / 1e6, m / s / 1e6 }'
done
"$build/bench/organ_instance_memory" 8 | tail -n 1
