#!/bin/sh
# scripts/test-all stopped while a preset runs, or two side by side, by
# Ctrl-C (SIGINT to its process group) or by SIGTERM to it alone: it ends at
# once with 130, runs no further preset, and when it returns none of the
# presets' processes runs, those in a session of their own, or whose parent
# is gone, or that shrug off a stop included, and none prints after it. A
# stop it was started ignoring (SIGHUP under nohup) stops none of it.
#   stop_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
unset NAPGLOW_OLDABI_SYSROOT NAPGLOW_GLIBC_ARCHIVE CI

# Stopped in the first preset, and in the second wave, two presets side by side.
for stop in INT:all:host TERM:all:host INT:"host-clang sanitize":"host host-clang sanitize"; do
    signal=${stop%%:*}
    waiting=${stop#*:}
    waiting=${waiting%%:*}
    ran=${stop##*:}
    make_checkout
    FAKE_WAIT=$waiting start_test_all
    # Under way: each waiting preset, with its child and three helpers.
    steps=$(echo "$ran" | wc -w)
    [ "$waiting" = all ] || steps=$(echo "$waiting" | wc -w)
    for _ in $(seq 100); do
        [ "$(cat "$WORK/preset.pids" 2>/dev/null | wc -l)" -ge $((steps * 5)) ] && break
        sleep 0.1
    done
    [ "$(cat "$WORK/preset.pids" 2>/dev/null | wc -l)" -ge $((steps * 5)) ] ||
        { fail "SIG$signal: test-all did not start: $(cat "$WORK/out")"; continue; }
    stop_run "$signal"
    wait_for_end 10
    said=$(cat "$WORK/out")
    [ "$status" = 130 ] || fail "SIG$signal: test-all ended with $status, not 130, within 10 s"
    [ "$(cut -d' ' -f1 "$WORK/workflows" | sort | paste -sd' ')" = "$ran" ] ||
        fail "SIG$signal: after the stop it ran $(cat "$WORK/workflows")"
    for pid in $(cat "$WORK/preset.pids"); do
        ! runs "$pid" || fail "SIG$signal: the preset's process $pid runs on"
        # A test-all that failed the row left it: it goes now.
        kill -KILL "$pid" 2>/dev/null || true
    done
    echo "$said" | grep -q "^test-all: stopped" || fail "SIG$signal: said $said"
    sleep 3.5
    [ "$(cat "$WORK/out")" = "$said" ] || fail "SIG$signal: printed after it ended: $(cat "$WORK/out")"
done

# Started ignoring SIGHUP, as under nohup: a SIGHUP to its group stops
# nothing, neither test-all nor a preset's process; SIGTERM then does.
make_checkout
FAKE_WAIT=all TEST_ALL_IGNORES=HUP start_test_all
for _ in $(seq 100); do
    [ "$(cat "$WORK/preset.pids" 2>/dev/null | wc -l)" -ge 5 ] && break
    sleep 0.1
done
kill -HUP "-$run"
sleep 1
runs "$run" || fail "SIGHUP, ignored: test-all ended: $(cat "$WORK/out")"
for pid in $(head -n 1 "$WORK/preset.pids"); do
    runs "$pid" || fail "SIGHUP, ignored: the preset's process $pid ended"
done
stop_run TERM
wait_for_end 10
[ "$status" = 130 ] || fail "SIGTERM after an ignored SIGHUP: test-all ended with $status, not 130"
for pid in $(cat "$WORK/preset.pids"); do
    ! runs "$pid" || fail "SIGTERM after an ignored SIGHUP: the preset's process $pid runs on"
    kill -KILL "$pid" 2>/dev/null || true
done
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
