#!/usr/bin/env bash
# Figures of the whole instrument for the workloads W1, W2 and W3 (bench/OrganWorkloads.h):
# instructions and first-level data-cache read misses per audio second, counted by callgrind
# over the render only (its cache simulation pinned to a 32 KiB, 8-way, 64-byte-line first
# level, so that machines compare), at 48 kHz in host blocks of 256, of 32 (as organists play
# live) and at 96 kHz, and for each smaller block counted beside block 256 what it costs on
# top, per audio second and per extra process() call; then the resident memory of eight
# instances in one process (bench/organ_instance_memory.cpp), and for either edition the
# instructions and the memory of a first instance's start and of an extra one's
# (bench/organ_start.cpp).
#
# usage: tools/count-instructions.sh [build folder] [workload ...]
#   build folder: where the bench programs are built; by default build/release-bench, which
#   this script configures as the plug-ins ship (CMAKE_BUILD_TYPE=Release) with the benchmarks
#   on. Any other folder is counted as it is configured; the first line says how.
#   workload: W1, W2 or W3, optionally with the host block and the rate, as W1:32 or
#   W3:256:96000 (48 kHz in blocks of 256 unless given).
# The renders run side by side, three at a time (COUNT_JOBS=n for another number); each
# edition's start is timed in nine new processes (COUNT_STARTS=n).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release-bench}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(W1 W2 W3 W1:32 W2:32 W3:32 W1:256:96000 W2:256:96000 W3:256:96000)
jobs=${COUNT_JOBS:-3}
starts=${COUNT_STARTS:-9}
[ "$starts" -ge 1 ] 2>/dev/null || starts=1

if ! command -v valgrind >/dev/null; then
    echo "valgrind is missing: installing it" >&2
    apt-get install -y valgrind >/dev/null
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    [ "$build" = build/release-bench ] || { echo "$build is not a configured build folder" >&2; exit 1; }
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF -DZUNA_BUILD_BENCH=ON \
        -DZUNA_BUILD_PLUGINS=OFF >/dev/null
fi
cmake --build "$build" --target organ_workload_run organ_instance_memory organ_start organ_start_fx >/dev/null
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "${type:-none}" | tr '[:lower:]' '[:upper:]'):STRING=//p" "$build/CMakeCache.txt")
echo "Counting $build: build type ${type:-none} (${flags:-no flags})"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() { # workload[:block[:rate]]: runs it under callgrind into $out/<index>
    local index=$1 workload=$2 name block rate
    IFS=: read -r name block rate <<<"$workload"
    valgrind --tool=callgrind --cache-sim=yes --D1=32768,8,64 --I1=32768,8,64 --LL=8388608,16,64 \
        --callgrind-out-file="$out/$index.out" --toggle-collect='workload::Instrument::render*' \
        "$build/bench/organ_workload_run" "$name" --block "${block:-256}" --rate "${rate:-48000}" \
        >"$out/$index.log" 2>&1
}
running=0
for i in "${!workloads[@]}"; do
    count "$i" "${workloads[$i]}" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

printf '%-14s %16s %8s %18s %22s\n' workload instructions "audio s" "per audio second" "D1 read misses per s"
per_call=()
for i in "${!workloads[@]}"; do
    IFS=: read -r name block rate <<<"${workloads[$i]}"
    label="$name/${block:-256}"
    [ -z "${rate:-}" ] || label="$label/$((rate / 1000))k"
    seconds=$(sed -n "s/^$name: \([0-9.]*\) audio seconds.*/\1/p" "$out/$i.log")
    [ -n "$seconds" ] || { echo "$label: the render failed: $(tail -n 1 "$out/$i.log")" >&2; exit 1; }
    # Events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
    totals=$(sed -n 's/^totals: *//p' "$out/$i.out")
    [ -n "$totals" ] || totals=$(sed -n 's/^summary: *//p' "$out/$i.out")
    read -r ir _ _ _ d1mr _ <<<"$totals"
    awk -v w="$label" -v n="$ir" -v m="$d1mr" -v s="$seconds" \
        'BEGIN { printf "%-14s %16.0f %8g %16.1f M %20.2f M\n", w, n, s, n / s / 1e6, m / s / 1e6 }'
    per_call+=("$name ${block:-256} ${rate:-48000} $ir $seconds")
done
# What a smaller host block costs on top of block 256 at the same workload and rate: the
# instructions per audio second more, and per process() call more (the work that does not
# scale with the block).
printf '%s\n' "${per_call[@]}" | awk '
    { key = $1 " " $3; ir[key " " $2] = $4; sec[key " " $2] = $5; rows[NR] = $0 }
    END {
        for (r = 1; r <= NR; ++r) {
            split(rows[r], f, " ")
            base = f[1] " " f[3] " 256"
            if (f[2] == 256 || !(base in ir))
                continue
            small = f[4] / f[5]; large = ir[base] / sec[base]
            calls = f[3] / f[2] - f[3] / 256
            printf "%s/%s against /256%s: %+.1f %% per audio second, %.0f instructions per extra call\n", f[1], f[2],
                   f[3] == 48000 ? "" : " at " f[3] / 1000 "k", 100 * (small / large - 1), (small - large) / calls
        }
    }'
"$build/bench/organ_instance_memory" 8 | tail -n 1
for program in organ_start organ_start_fx; do
    for which in first extra; do
        valgrind --tool=callgrind --callgrind-out-file="$out/$program.$which.out" --toggle-collect="start::$which*" \
            "$build/bench/$program" >"$out/$program.$which.log" 2>&1
        totals=$(sed -n 's/^totals: *//p' "$out/$program.$which.out")
        [ -n "$totals" ] || totals=$(sed -n 's/^summary: *//p' "$out/$program.$which.out")
        read -r ir _ <<<"$totals"
        eval "${which}_ir=$ir"
    done
    # The processor time of a start, of which the system's share (page faults: on a virtual
    # machine, memory the process touches first costs the most and varies the most), as the
    # median of starts in new processes, one run's figure varying by half; the first run's
    # last line gives the memory.
    for ((run = 0; run < starts; ++run)); do
        "$build/bench/$program" >"$out/$program.start.$run"
    done
    memory=$(tail -n 1 "$out/$program.start.0")
    awk -v m="$memory" -v f="$first_ir" -v e="$extra_ir" \
        'BEGIN { printf "%s; instructions: first %.1f M, extra %.1f M\n", m, f / 1e6, e / 1e6 }'
    cat "$out/$program".start.* | awk -v runs="$starts" '
        function median(a, n,    i, j, t) {
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        / start: first instance takes / { name = $1; first[++nf] = $6; firstSystem[nf] = $12 + 0 }
        / start: an extra instance takes / { extra[++ne] = $7; extraSystem[ne] = $13 + 0 }
        END {
            if (nf == 0 || ne == 0)
                exit 1
            printf "%s start, median of %d processes: first instance %.4f s of processor time (%.3f s in the system), an extra one %.4f s (%.3f s)\n",
                   name, runs, median(first, nf), median(firstSystem, nf), median(extra, ne), median(extraSystem, ne)
        }'
done
