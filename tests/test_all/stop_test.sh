#!/bin/sh
# scripts/test-all stopped while a preset runs, by Ctrl-C (SIGINT to its
# process group) or by SIGTERM to it alone: it ends at once with 130, runs
# no further preset, and when it returns none of the preset's processes
# runs, those in a session of their own, or whose parent is gone, or that
# shrug off a stop included, and none prints after it.
#   stop_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
unset NAPGLOW_OLDABI_SYSROOT NAPGLOW_GLIBC_ARCHIVE CI

for signal in INT TERM; do
    make_checkout
    FAKE_WAIT=1 start_test_all
    # Under way: the first two presets, side by side, each with its child and three helpers.
    for _ in $(seq 100); do
        [ "$(cat "$WORK/preset.pids" 2>/dev/null | wc -l)" -ge 10 ] && break
        sleep 0.1
    done
    [ "$(cat "$WORK/preset.pids" 2>/dev/null | wc -l)" -ge 10 ] ||
        { fail "SIG$signal: test-all did not start: $(cat "$WORK/out")"; continue; }
    stop_run "$signal"
    wait_for_end 10
    said=$(cat "$WORK/out")
    [ "$status" = 130 ] || fail "SIG$signal: test-all ended with $status, not 130, within 10 s"
    [ "$(sort "$WORK/workflows")" = "host no root
host-clang no root" ] || fail "SIG$signal: after the stop it ran $(cat "$WORK/workflows")"
    for pid in $(cat "$WORK/preset.pids"); do
        ! runs "$pid" || fail "SIG$signal: the preset's process $pid runs on"
        # A test-all that failed the row left it: it goes now.
        kill -KILL "$pid" 2>/dev/null || true
    done
    echo "$said" | grep -q "^test-all: stopped" || fail "SIG$signal: said $said"
    sleep 3.5
    [ "$(cat "$WORK/out")" = "$said" ] || fail "SIG$signal: printed after it ended: $(cat "$WORK/out")"
done
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
