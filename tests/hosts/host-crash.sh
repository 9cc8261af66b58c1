# Sourced by the real-host scripts: runs a host program so that, when it dies by a signal,
# the log says where: the backtrace of the thread that crashed, read by gdb from its core,
# which tells at once whether our plug-in is in it.
#
#   run_host LOG SECONDS COMMAND...   runs COMMAND with its output in LOG, killed after
#                                     SECONDS; sets host_rc to its exit status (124 when it
#                                     was killed, 128 + the signal when it died by one)
#
# A host that dies with no frame of our plug-ins on any thread's stack is run once more:
# Ardour's own start-up threads race now and then on a loaded machine (its MIDI name loader
# has been seen to crash inside libxml2 while the session loads). The first crash's report
# stays in the output and beside LOG (LOG.foreign-crash, its folder .run.foreign-crash); a
# second crash fails as any crash does.
#
# The kernel writes a core into the dying process's working folder when its core pattern is
# a plain file name (the kernel's default, "core"; a container's usual): the command then
# runs with the core size unlimited in a folder of its own. A pattern that pipes the core to
# a handler (systemd-coredump, apport) or names another folder is the machine's to keep:
# the command then runs under gdb itself, which stops it where it crashes. The core, all
# threads' backtraces and gdb's log stay beside LOG (the scripts keep a failed run's folder).
# ZH_HOST_UNDER_GDB=1 takes the second way on any machine.

# The frames gdb prints for the thread that crashed: enough to see past the C library.
host_frames=30

# gdb's batch settings: quiet, no paging, no symbol servers (no network here).
host_gdb() { gdb -q -nx -batch -iex 'set debuginfod enabled off' -iex 'set pagination off' "$@" 2>&1; }

# Prints and logs a backtrace without gdb's talk about loading it.
host_report() { # log, what, backtrace file
    {
        echo "  $2:"
        grep -v -E '^\[New (LWP|Thread)|^\[Thread debugging|^Using host libthread_db|^warning: |^BFD: |^$' "$3" |
            sed 's/^/    /'
    } | tee -a "$1"
}

# Whether a frame of our plug-ins is on the crashing thread's stack or on any other thread's.
host_ours() { # log, folder of the backtraces
    # A frame names the library it is in, or, with debug information, our source file.
    local frames='(Zuna[A-Za-z]*\.so|\.vst3/Contents/| at (\.\./)+(platform|framework|engine|organ|frame|edition|vqHXPI|editor)/)'
    local crashing all
    crashing=$(grep -c -E "$frames" "$2/backtrace.txt")
    all=$(grep -c -E "$frames" "$2/backtrace-all-threads.txt")
    host_our_frames=$((crashing + all))
    echo "  frames of our plug-ins: $crashing on the crashing thread, $all in all threads" \
        "($2/backtrace-all-threads.txt)" | tee -a "$1"
}

run_host() {
    host_our_frames=-1
    run_host_once "$@"
    if [ "$host_rc" -gt 128 ] && [ "$host_our_frames" = 0 ]; then
        local log=$1
        mv "$log" "$log.foreign-crash"
        rm -rf "${log%.log}.run.foreign-crash"
        mv "${log%.log}.run" "${log%.log}.run.foreign-crash" 2>/dev/null
        echo "  the host crashed outside our plug-ins: running it once more"
        run_host_once "$@"
    fi
}

run_host_once() {
    local log=$1 seconds=$2 pattern dir core exe
    shift 2
    pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
    dir=${log%.log}.run
    mkdir -p "$dir"
    if [ "${ZH_HOST_UNDER_GDB:-0}" != 1 ] && [ -n "$pattern" ] && [[ $pattern != \|* && $pattern != */* ]] && (ulimit -c unlimited) 2>/dev/null; then
        (cd "$dir" && ulimit -c unlimited && exec timeout -k 10 "$seconds" "$@") >"$log" 2>&1
        host_rc=$?
        [ $host_rc -gt 128 ] || { rm -rf "$dir"; return; }
        core=$(find "$dir" -maxdepth 1 -type f -name 'core*' -print -quit)
        if [ -z "$core" ]; then
            echo "  the host died by signal $((host_rc - 128)) and left no core in $dir (core pattern \"$pattern\")" | tee -a "$log"
            return
        fi
        # The program the core is of, as the kernel recorded it (ardour7-lua is a shell
        # script that starts Ardour's program).
        exe=$(file -b "$core" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
        host_gdb ${exe:+"$exe"} -c "$core" -ex "bt $host_frames" >"$dir/backtrace.txt"
        host_gdb ${exe:+"$exe"} -c "$core" -ex 'thread apply all bt' >"$dir/backtrace-all-threads.txt"
        host_report "$log" "the host died by signal $((host_rc - 128)); its core $core, the crashing thread" \
            "$dir/backtrace.txt"
        host_ours "$log" "$dir"
        return
    fi
    # Under gdb: every signal passes to the program as it would without gdb, except those
    # that crash it, where gdb stops and prints the backtrace.
    timeout -k 10 "$seconds" gdb -q -nx -batch -iex 'set debuginfod enabled off' -iex 'set pagination off' \
        -ex 'set confirm off' -ex 'handle all nostop noprint pass' \
        -ex 'handle SIGSEGV SIGBUS SIGFPE SIGILL SIGABRT stop print nopass' \
        -ex run -ex "bt $host_frames" -ex 'thread apply all bt 12' -ex kill --args "$@" >"$log" 2>&1
    host_rc=$?
    if [ $host_rc -eq 124 ] || [ $host_rc -gt 128 ]; then
        rm -rf "$dir"
        return
    elif grep -q '^\[Inferior 1 (process [0-9]*) exited normally\]' "$log"; then
        host_rc=0
    elif grep -q '^\[Inferior 1 (process [0-9]*) exited with code [0-7]*\]' "$log"; then
        # gdb gives the code in octal.
        host_rc=$((8#$(sed -n 's/^\[Inferior 1 (process [0-9]*) exited with code \([0-7]*\)\]/\1/p' "$log" | tail -1)))
    else
        local signal
        signal=$(sed -n 's/^Thread .* received signal \(SIG[A-Z]*\),.*/\1/p; s/^Program received signal \(SIG[A-Z]*\),.*/\1/p' "$log" | head -1)
        host_rc=$((128 + $(kill -l "${signal:-SIGKILL}")))
        sed -n '/received signal/,$p' "$log" >"$dir/backtrace.txt"
        host_report "$log" "the host died by $signal under gdb" "$dir/backtrace.txt"
        cp "$log" "$dir/backtrace-all-threads.txt"
        host_ours "$log" "$dir"
        return
    fi
    rm -rf "$dir"
}
