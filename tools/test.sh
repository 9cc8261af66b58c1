#!/usr/bin/env bash
# Builds and runs every test of the project, from a fresh clone:
#   1. the main build (warnings are errors): every suite, the benchmarks built but not run,
#      and the real-host tests with Ardour;
#   2. an ASan/UBSan build running the unit suites;
#   3. a ThreadSanitizer build running the suites labelled "tsan";
#   4. a clang libFuzzer build giving each fuzz target a short smoke run.
# Exits non-zero when any stage fails; each stage prints CTest's summary.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-deps.sh" --hosttest || exit 1

jobs=${ZUNA_JOBS:-$(nproc)}
builds=${ZUNA_TEST_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR="$root"
export CTEST_OUTPUT_ON_FAILURE=1
failed=()

stage() { # name, build dir, ctest args..., then "--" and cmake args
    local name=$1 dir=$2; shift 2
    local ctest_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
    shift
    echo "=== $name ==="
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        failed+=("$name (build)"); return
    fi
    if ! (cd "$dir" && ctest -j "$jobs" --timeout 900 "${ctest_args[@]}"); then
        failed+=("$name (tests)")
    fi
}

mkdir -p "$builds"
stage main "$builds/test" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNA_WERROR=ON
stage asan "$builds/asan" -L unit -- -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DZUNA_SANITIZE=address \
      -DZUNA_BUILD_BENCH=OFF -DZUNA_BUILD_PLUGINS=OFF
stage tsan "$builds/tsan" -L tsan -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNA_SANITIZE=thread \
      -DZUNA_BUILD_BENCH=OFF -DZUNA_BUILD_PLUGINS=OFF -DZUNA_ONLY_LABELLED=tsan
stage fuzz "$builds/fuzz" -L fuzz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNA_SANITIZE=fuzzer \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DZUNA_BUILD_BENCH=OFF -DZUNA_BUILD_PLUGINS=OFF -DZUNA_ONLY_LABELLED=fuzz

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All test stages passed."
