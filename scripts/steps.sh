# Sourced by scripts that run long steps and must stop at once and whole
# when they are stopped (Ctrl-C to their process group, or SIGTERM or SIGHUP
# to the script alone), or killed outright: each step runs under run_whole
# (scripts/run_whole.cpp, built on first use into build/.steps), which ends
# every process the step started, in whatever group or session, before it
# returns, and ends the step by itself when the script is gone. The script
# then ends with 130, after its EXIT trap, if it has one, has cleaned up.
#   prepare_steps PROJECT  builds run_whole when it is missing or older
#   run_step COMMAND...    runs COMMAND as a step and returns its status
#   start_step COMMAND...  starts COMMAND as a step beside others; its pid
#                          in $started
#   finish_step PID        waits for that step; returns its status
#   stop_steps MESSAGE     makes a stop end the script, saying MESSAGE
steps=""
started=""
stopped=""
run_whole=""

prepare_steps() {
    run_whole=$1/build/.steps/run_whole
    [ ! "$1/scripts/run_whole.cpp" -nt "$run_whole" ] && [ -x "$run_whole" ] && return 0
    mkdir -p "$1/build/.steps"
    # Built aside and moved in whole: a stop meanwhile leaves no half of it.
    g++ -O2 -o "$run_whole.new.$$" "$1/scripts/run_whole.cpp" &&
        mv "$run_whole.new.$$" "$run_whole" || {
        rm -f "$run_whole.new.$$"
        echo "steps.sh: cannot build $run_whole" >&2
        return 1
    }
}

start_step() {
    "$run_whole" "$@" </dev/null &
    started=$!
    steps="$steps $started"
}

finish_step() {
    finished=0
    wait "$1" || finished=$?
    steps=$(echo "$steps" | tr ' ' '\n' | grep -vx "$1" | paste -sd' ')
    return "$finished"
}

run_step() {
    start_step "$@"
    finish_step "$started"
}

# Stops the running steps, if there are any, and waits until all of each is gone.
end_step() {
    for pid in $steps; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $steps; do
        wait "$pid" 2>/dev/null || true
    done
    steps=""
}

stop_steps() {
    stopped=$1
    trap 'end_step; echo "$stopped" >&2; exit 130' INT TERM HUP
}
