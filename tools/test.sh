#!/usr/bin/env bash
# Builds and runs every test of the project, from a fresh clone, after checking the includes
# against the layer table (tools/check-layers), the format of every source (tools/check-format)
# and the changed sources with clang-tidy (tools/check-format --tidy):
#   1. the main build (warnings are errors): every suite, the benchmarks built but not run,
#      each layer library's link probe (a call against the table fails to link: see
#      cmake/ZunaLinkProbes.cmake), and the real-host tests with Ardour; then the editor's and
#      the toolkit's suites once more under a font configuration with other faces for Arial,
#      Helvetica and the sans default (run_font_tests);
#   2. one clang ASan/UBSan build, its objects carrying the fuzzer's coverage hooks, running
#      the unit suites and giving each fuzz target a short smoke run;
#   3. a clang ThreadSanitizer build running the suites labelled "tsan".
# Both sanitizer builds make the four plug-in libraries too, from the objects the suites
# already build, and run the drivers of tests/sanitizers against them: the libraries loaded
# as hosts load them, driven from an audio and a UI thread, their editors opened and closed
# while audio runs, and loaded and unloaded over and over.
# Exits non-zero when any stage fails; each stage prints CTest's summary, and the run ends with
# each stage's configure, build and test times: wall seconds and CPU seconds (user+sys of every
# process it started), then what failed: a failed build's first errors, the failed tests with
# the first lines of their failures.
# On a busy machine the wall times are noise; the CPU seconds divided by the cores predict a
# quiet run.
#
# As CI on a small machine would run it (2 cores, no compiler cache, empty build folders):
#   ZUNA_JOBS=2 ZUNA_COLD=1 taskset -c 0,1 tools/test.sh
# ZUNA_STAGES="main asan" runs only the named stages.
#
# Budget: a cold run on 2 cores stays under 45 minutes while the library grows; a change that
# pushes it over brings it back under. Measured from clean clones as CI would run it
# (ZUNA_JOBS=2 ZUNA_COLD=1 taskset -c 0,1), wall / CPU s:
#   08710adb, 21 December 2026, on a new machine with the other cores mostly quiet:
#     main 912 / 1637 (build 617 / 1178; tests 291 / 455, their wall mostly the real-host tests)
#     asan 987 / 1942 (build 474 / 940; tests 508 / 996, with the 50 fuzz smoke runs)
#     tsan 174 / 337 (build 134 / 265; tests 37 / 70)
#     all 2072 s: 34.5 minutes.
#   The machine before ran the same stages of nearly the same sources (d79786d1) in 2693 s
#   (44.9 minutes) and, straight after, in 2873 s (47.9): its speed varied by up to a fifth
#   within a day, so a figure near the budget says little on its own. There the ASan stage's
#   tests took 663 / 1300 and its build 728 / 1448.
# Compare CPU seconds between runs on one quiet machine, and keep the total from growing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-deps.sh" --test || exit 1
# The include table first: an include against the layers fails before anything is built
# (known violations: tools/layers-baseline.txt, which only shrinks).
"$root/tools/check-layers" || { echo "FAILED: layers (tools/check-layers)"; exit 1; }
# Every tracked source in the house format (.clang-format, clang-format-14).
"$root/tools/check-format" || { echo "FAILED: format (tools/check-format; --fix reformats)"; exit 1; }

jobs=${ZUNA_JOBS:-$(nproc)}
builds=${ZUNA_TEST_BUILD_DIR:-$root/build}
# The compilers and linkers get glibc's malloc memory in transparent huge pages, 64 MB at a
# time. On a virtual machine where a page fault costs about 10 us, clang and lld fault their
# heaps in 4 KB at a time: with this, a clang compile faulted 6,000 times instead of 54,000
# and took 20-28 % less CPU time, an lld link 27 % less. GCC allocates through its own pages
# and gains 3 %. Only the tools get it: the suites run as a host would run them.
build_tunables="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"
# Then the bug-prone clang-tidy checks (.clang-tidy) over the product sources the newest commit
# changes (a branch's since it left main; 40 sources picked by the commit's id in a clone
# without history), failing on
# a finding that tools/tidy-baseline.txt, which only shrinks, does not list. They read the
# compile commands of a build configured for them, nothing built, and without the precompiled
# headers (GCC's, which clang-tidy cannot read): each source is read as it is written.
mkdir -p "$builds/tidy"
# A clone of one commit (CI's usual) fetches that commit's parent, to tell what it changed;
# without one the tidy reads a sample (every source would take about 40 minutes on 2 cores).
if [ "$(git -C "$root" rev-parse --is-shallow-repository 2>/dev/null)" = true ]; then
    git -C "$root" fetch -q --deepen=1 2>/dev/null || echo "tidy: the clone's history could not be deepened"
fi
cmake -S "$root" -B "$builds/tidy" -G Ninja -DZUNA_BUILD_TESTS=OFF -DZUNA_PCH=OFF >"$builds/tidy.configure.log" 2>&1 ||
    { cat "$builds/tidy.configure.log"; echo "FAILED: tidy (configure)"; exit 1; }
GLIBC_TUNABLES=$build_tunables "$root/tools/check-format" --tidy --build "$builds/tidy" --jobs "$jobs" ||
    { echo "FAILED: tidy (tools/check-format --tidy)"; exit 1; }
stages=${ZUNA_STAGES:-main asan tsan}
export CCACHE_BASEDIR="$root"
# A clone at another path shares the compiler cache: with debug information on, ccache would
# hash the working directory too and miss every object of a new clone.
export CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1
if [ "${ZUNA_COLD:-0}" = "1" ]; then
    export CCACHE_DISABLE=1
fi
failed=()
report=()
times_file=$(mktemp)
digest_file=$(mktemp)
trap 'rm -f "$times_file" "$digest_file"' EXIT

# Milliseconds of wall clock, and of CPU (user+sys) used by every finished child of this shell.
now_ms() { local t=${EPOCHREALTIME/./}; wall_ms=$((t / 1000)); }
to_ms() { # 1m2.345s
    local v=$1 m s f
    m=${v%%m*}; s=${v#*m}; s=${s%s}; f=${s#*.}; s=${s%.*}
    echo $(( (10#$m * 60 + 10#$s) * 1000 + 10#$f ))
}
cpu_now() {
    local u s
    times >"$times_file"
    { read -r _ _; read -r u s; } <"$times_file"
    cpu_ms=$(( $(to_ms "$u") + $(to_ms "$s") ))
}
secs() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# Runs a command and appends "wall cpu" (milliseconds) to the named array.
timed() {
    local -n out=$1; shift
    local w0 c0 rc
    now_ms; w0=$wall_ms; cpu_now; c0=$cpu_ms
    "$@"; rc=$?
    now_ms; cpu_now
    out+=($((wall_ms - w0)) $((cpu_ms - c0)))
    return $rc
}

configure() { cmake -S "$root" -B "$1" -G Ninja "${@:2}" >"$1.configure.log" 2>&1 || { cat "$1.configure.log"; return 1; }; }
build() { GLIBC_TUNABLES=$build_tunables cmake --build "$1" -j "$jobs" 2>&1 | tee "$1/build.log"; }
# Each busy test takes one of $jobs "cores" (cmake/ZunaTesting.cmake); a test labelled "waits",
# which spends its time on an editor's timers, takes none and runs beside them, up to two
# such tests at once, instead of holding a core idle.
run_tests() {
    local cores_file="$1/cores.json"
    printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"0","slots":%d}]}]}\n' "$jobs" >"$cores_file"
    (cd "$1" && ctest -j "$((jobs + 2))" --resource-spec-file "$cores_file" --timeout 900 "${@:2}") 2>&1 |
        tee "$1/ctest.log"
}

# The suites labelled "fonts" (the editor's, the toolkit's) once more, as on a machine whose
# fonts differ: a font configuration that answers Arial, Helvetica and the sans default with
# DejaVu Serif (fonts-dejavu-core, on every machine with the dependencies). The editor draws
# in the faces its bundle carries, so the suites pass alike; one that leans on the machine's
# faces fails here.
run_font_tests() { # build dir
    local conf="$1/fonts-elsewhere.conf" family
    {
        echo '<?xml version="1.0"?>'
        echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
        echo '<fontconfig>'
        for family in Arial Helvetica sans-serif "Sans Serif" sans; do
            printf '  <match target="pattern"><test name="family" qual="first"><string>%s</string></test>' "$family"
            printf '<edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Serif</string></edit></match>\n'
        done
        echo '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
        echo '</fontconfig>'
    } >"$conf"
    echo "--- the suites labelled fonts, with DejaVu Serif for Arial, Helvetica and sans-serif ---"
    FONTCONFIG_FILE="$conf" run_tests "$1" -L fonts
}

# The stage's tests; the main stage runs the font-dependent suites once more.
stage_tests() { # name, build dir, ctest args...
    local name=$1
    shift
    run_tests "$@" || return 1
    [ "$name" != main ] || run_font_tests "$1"
}

# The failed tests of a stage's last CTest run, the first four with the first lines of their
# failure (a GoogleTest failure, a sanitizer's report, or else the output's last lines):
# printed again at the very end, where a log cut to its tail still shows what failed.
failure_digest() { # name, build dir
    local log="$2/Testing/Temporary/LastTest.log"
    echo "$1:"
    # CTest's own list, with each test's reason (Failed, Timeout, SEGFAULT...).
    sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$2/ctest.log" 2>/dev/null
    [ -f "$log" ] || return 0
    awk -v most=6 '
        inside && /^<end of output>$/ { inside = 0; next }
        inside { out[++n] = $0; next }
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); n = 0; next }
        /^Output:$/ { inside = 1; getline; next }
        /^Test Failed\.$/ {
            if (done[name]++) next
            if (++shown > 4) { if (shown == 5) print "  (more in the log above)"; next }
            first = 0
            for (i = 1; i <= n && !first; ++i)
                if (out[i] ~ /: Failure$|^\[  FAILED  \]|ERROR: [A-Za-z]*Sanitizer|WARNING: ThreadSanitizer|runtime error:|Segmentation|Aborted/)
                    first = i
            if (!first) first = n > most ? n - most + 1 : 1
            print "  " name ":"
            for (i = first; i <= n && i < first + most; ++i)
                print "    " substr(out[i], 1, 160)
        }' "$log"
}

# A failed build's first failed step and the first errors, printed again at the end likewise.
build_digest() { # name, build dir
    echo "$1 (build):"
    grep -m 1 '^FAILED: ' "$2/build.log" 2>/dev/null | cut -c1-160 | sed 's/^/  /'
    grep -m 4 -E 'error:|Error |No space left' "$2/build.log" 2>/dev/null | cut -c1-160 | sed 's/^/  /'
}

stage() { # name, build dir, ctest args..., then "--" and cmake args
    local name=$1 dir=$2; shift 2
    case " $stages " in *" $name "*) ;; *) return ;; esac
    local ctest_args=() t=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
    shift
    echo "=== $name ==="
    [ "${ZUNA_COLD:-0}" = "1" ] && rm -rf "$dir"
    # A folder configured with another compiler starts afresh: CMake would drop its cache,
    # and every setting given here with it, and build the stage without its sanitizer.
    local cxx
    cxx=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
    if [ -n "$cxx" ] && [ -f "$dir/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    mkdir -p "$dir"
    if ! timed t configure "$dir" "$@"; then
        failed+=("$name (configure)")
    elif ! timed t build "$dir"; then
        failed+=("$name (build)")
        build_digest "$name" "$dir" >>"$digest_file"
    elif ! timed t stage_tests "$name" "$dir" "${ctest_args[@]}"; then
        failed+=("$name (tests)")
        failure_digest "$name" "$dir" >>"$digest_file"
    fi
    report+=("$name ${t[*]}")
    print_row "$name" "${t[@]}"
}

print_row() { # name, then wall and CPU milliseconds of each step done
    local name=$1 cols=() tw=0 tc=0
    shift
    while [ $# -ge 2 ]; do
        cols+=("$(secs "$1") / $(secs "$2")"); tw=$((tw + $1)); tc=$((tc + $2)); shift 2
    done
    while [ ${#cols[@]} -lt 3 ]; do cols+=("-"); done
    printf '%-6s %17s %17s %17s %17s\n' "$name" "${cols[@]}" "$(secs $tw) / $(secs $tc)"
}

mkdir -p "$builds"
# A full disk shows up deep in a stage as a linker's bus error; say it first. Each stage's
# folder grows to about its figure (MB, measured 17 December 2026): main 2.3 GB, the ASan
# stage 4.3 GB (its test programs link the whole library each), tsan 0.7 GB.
need_mb=0
for s in $stages; do
    case $s in main) d=test est=2400 ;; asan) d=asan est=4400 ;; tsan) d=tsan est=800 ;; *) continue ;; esac
    have=0
    [ "${ZUNA_COLD:-0}" != "1" ] && [ -d "$builds/$d" ] && have=$(du -sm "$builds/$d" | cut -f1)
    [ "$have" -lt "$est" ] && need_mb=$((need_mb + est - have))
done
free_mb=$(df -Pm "$builds" | awk 'NR == 2 { print $4 }')
if [ -n "$free_mb" ] && [ "$free_mb" -lt "$need_mb" ]; then
    echo "WARNING: $builds has $free_mb MB free; the stages ($stages) may write about $need_mb MB more."
fi
now_ms; start_wall=$wall_ms; cpu_now; start_cpu=$cpu_ms
# Line tables are all the debug information the stages need (stack traces, sanitizer
# reports); full debug information made compiling a third dearer.
release=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
         "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# Each test program runs its cases in a few processes instead of one process per case: a
# process start (and, in the sanitizer builds, the runtime's set-up) cost more than most
# cases. Developers' own builds keep one CTest test per case.
shards=(-DZUNA_TEST_RUN=shards)
# Both sanitizer stages build with clang. The thread sanitizer's run time is the one GCC's is
# taken from; with clang its stage's build took 994 CPU s against GCC's 1357 (3 cores), and its
# suites 263 against 334.
clang=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
stage main "$builds/test" -- "${release[@]}" "${shards[@]}" -DZUNA_WERROR=ON
stage asan "$builds/asan" -L 'unit|fuzz' -- -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -O1" \
      "-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -O1" -DZUNA_SANITIZE=address "${shards[@]}" \
      "${clang[@]}" -DZUNA_BUILD_BENCH=OFF
stage tsan "$builds/tsan" -L tsan -- "${release[@]}" -DZUNA_SANITIZE=thread "${shards[@]}" "${clang[@]}" \
      -DZUNA_BUILD_BENCH=OFF -DZUNA_ONLY_LABELLED=tsan
now_ms; cpu_now

echo
echo "Times in seconds, wall / CPU (jobs=$jobs, compiler cache $([ -n "${CCACHE_DISABLE:-}" ] && echo off || echo on)):"
printf '%-6s %17s %17s %17s %17s\n' stage configure build test total
for line in "${report[@]}"; do
    print_row $line
done
printf '%-6s %71s\n' all "$(secs $((wall_ms - start_wall))) / $(secs $((cpu_ms - start_cpu)))"

if [ ${#failed[@]} -ne 0 ]; then
    if [ -s "$digest_file" ]; then
        echo
        echo "What failed (the log above has it whole):"
        cat "$digest_file"
    fi
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All test stages passed."
