# Sourced by scripts that run long steps and must stop at once when they
# are stopped (Ctrl-C to their process group, or SIGTERM or SIGHUP to the
# script alone): each step runs in a process group of its own, which a stop
# takes down with all its processes, and the script then ends with 130,
# after its EXIT trap, if it has one, has cleaned up.
#   run_step COMMAND...   runs COMMAND as a step and returns its status
#   stop_steps MESSAGE    makes a stop end the script, saying MESSAGE
step=""
stopped=""

run_step() {
    setsid "$@" </dev/null &
    step=$!
    status=0
    wait "$step" || status=$?
    step=""
    return "$status"
}

# Takes down the running step, if there is one, and waits for it.
end_step() {
    if [ -n "$step" ]; then
        kill -TERM "-$step" 2>/dev/null || true
        wait "$step" 2>/dev/null || true
        step=""
    fi
}

stop_steps() {
    stopped=$1
    trap 'end_step; echo "$stopped" >&2; exit 130' INT TERM HUP
}
