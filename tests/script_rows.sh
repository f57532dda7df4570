# What the rows about the project's scripts share, sourced by their
# harnesses: a check that fails counts and says why; a run started in the
# background ($run: its pid, and its process group's) is stopped as a user
# stops it, and awaited within a bound; whether a process still runs; what
# a run of a script that makes a tree left of it.
set -eu

rows_failed=0
run=""
fail() {
    echo "FAILED: $*" >&2
    rows_failed=$((rows_failed + 1))
}

# Stops the run as a user would: Ctrl-C (INT) reaches its whole process
# group, kill (TERM, HUP) the script alone.
stop_run() {
    if [ "$1" = INT ]; then
        kill -INT "-$run"
    else
        kill -"$1" "$run"
    fi
}

# Waits for the run to end, for at most seconds; its status in $status, or
# "running" (and the run killed) if it has not ended by then.
wait_for_end() {
    status=running
    for _ in $(seq "$(($1 * 10))"); do
        if ! kill -0 "$run" 2>/dev/null; then
            status=0
            wait "$run" || status=$?
            return 0
        fi
        sleep 0.1
    done
    kill -KILL "$run" 2>/dev/null || true
}

# Whether a process runs: one that has ended but is not yet reaped (its
# parent gone, it waits for init) does not.
runs() {
    state=$(ps -o stat= -p "$1") || return 1
    [ "${state#Z}" = "$state" ]
}

# A row that is stopped itself (Ctrl-C, CTest's timeout) first stops its
# run as a user would, so that none of the run's processes, which stand in
# a session of their own, outlives it.
end_run() {
    if [ -n "$run" ] && runs "$run"; then
        stop_run TERM
        wait_for_end 20
    fi
}
trap end_run EXIT
trap 'exit 130' INT TERM HUP

# What a run of a script that makes a tree left of TARGET: its scratch
# folders, beside TARGET or, for a path with a blank, in /tmp (scratch_base,
# from scripts/made.sh, which the harness sources).
left_beside() {
    ls -d "$1".work.* "$(scratch_base "$1")".work.* 2>/dev/null | sort -u || true
}
