#!/usr/bin/env bash
# Instructions per audio second of the whole instrument for the workloads W1, W2 and W3
# (bench/OrganWorkloads.h), counted by callgrind over the render only.
#
# usage: tools/count-instructions.sh [build folder] [workload ...]
#   build folder: where bench/organ_workload_run is built (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(W1 W2 W3)

if ! command -v valgrind >/dev/null; then
    echo "valgrind is missing: installing it" >&2
    apt-get install -y valgrind >/dev/null
fi
runner="$build/bench/organ_workload_run"
if [ ! -x "$runner" ]; then
    cmake --build "$build" --target organ_workload_run >/dev/null
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-4s %16s %14s %18s\n' workload instructions "audio s" "per audio second"
for w in "${workloads[@]}"; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$w.out" \
        --toggle-collect='workload::Instrument::render*' "$runner" "$w" >"$out/$w.log" 2>&1
    seconds=$(sed -n "s/^$w: \([0-9.]*\) audio seconds.*/\1/p" "$out/$w.log")
    total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out/$w.out")
    [ -n "$total" ] || total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/$w.out")
    awk -v w="$w" -v n="$total" -v s="$seconds" \
        'BEGIN { printf "%-8s %16.0f %14g %16.1f M\n", w, n, s, n / s / 1e6 }'
done
