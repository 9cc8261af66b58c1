#!/bin/sh
# Runs one of the real-host test scripts on the plug-in bundle.
#   run_hosttest.sh <scripts folder> <text the output must hold, or ""> <script> [args...]
# Exits 77 (reported as skipped) when the scripts folder is not there.
dir=$1
expect=$2
script=$3
shift 3
if [ ! -d "$dir" ] || [ ! -x "$dir/$script" ]; then
    echo "SKIPPED: no real-host test scripts at '$dir' ($script); set ZUNA_HOSTTEST_DIR to their folder"
    exit 77
fi
out=$("$dir/$script" "$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -ne 0 ]; then
    echo "FAILED: $script exited with $rc"
    exit 1
fi
if [ -n "$expect" ] && ! printf '%s\n' "$out" | grep -qF -- "$expect"; then
    echo "FAILED: the output does not hold: $expect"
    exit 1
fi
exit 0
