#!/bin/sh
# scripts/make-oldabi-root stopped in one phase (unpack, configure, make,
# install, smoke) by one signal (INT to its process group, as Ctrl-C
# sends it; TERM or HUP to the script), over the whole root of an earlier
# run: it ends at once, with no scratch folder and none of its processes
# left, and the earlier root as it was. Killed outright (KILL), it leaves
# its scratch folder, but its step ends by itself all the same. Run again,
# it starts over by itself, removes what a killed run left, and ends with a
# clear message (here glibc's configure, faked, fails it: "configure
# failed"). One row per run of this file:
#   interrupted_test.sh SCRIPT ARCHIVE WORK PHASE SIGNAL
SCRIPT=$1 ARCHIVE=$2 WORK=$3
phase=$4 signal=$5
. "$(dirname "$0")/harness.sh"
if [ -z "$ARCHIVE" ]; then
    [ "${CI:-}" != true ] || { fail "CI must run this row: no glibc archive"; exit 1; }
    echo "SKIPPED: no glibc 2.3.2 archive (NAPGLOW_GLIBC_ARCHIVE, or shared/sources beside the checkout)"
    exit 77
fi
rm -rf "$WORK"
mkdir -p "$WORK"
make_fakes
# Stopped by INT or killed, the root's path holds a blank: its scratch
# folder then stands in /tmp.
case $signal in
INT | KILL) root="$WORK/a blank/root" ;;
*) root=$WORK/root ;;
esac
mkdir -p "$(dirname "$root")"

# The earlier run's root: whole and stamped, from other inputs.
mkdir "$root"
echo "earlier inputs" >"$root/.made-from"
echo kept >"$root/earlier"

FAKE_BLOCK=$phase start_script "$ARCHIVE" "$root"
wait_for_block || { cat "$WORK/log" >&2; fail "the run ended before it reached $phase"; exit 1; }
stop_run "$signal"
wait_for_end 20
if [ "$signal" = KILL ]; then
    # Killed outright, it cleans nothing up: its step ends by itself, and
    # the next run removes what it left.
    [ "$status" = 137 ] || fail "killed in $phase, the script ended with $status, not 137"
else
    [ "$status" = 130 ] || fail "stopped in $phase by SIG$signal, the script ended with $status, not 130"
    [ -z "$(left_beside "$root")" ] || fail "stopped in $phase: left $(left_beside "$root")"
fi
[ "$(cat "$root/earlier" 2>/dev/null)" = kept ] || fail "stopped in $phase: the earlier root is gone"
[ "$(ls -A "$root")" = ".made-from
earlier" ] || fail "stopped in $phase: the earlier root holds $(ls -A "$root")"
blocked=$(cat "$WORK/blocked.pid")
for _ in $(seq 50); do
    pgrep -f "$WORK/fakes" >/dev/null || runs "$blocked" || break
    sleep 0.1
done
! pgrep -f "$WORK/fakes" >/dev/null || fail "stopped in $phase: its processes run on"
! runs "$blocked" || { fail "stopped in $phase: the $phase step runs on"; kill -KILL "$blocked"; }

FAKE_BLOCK=fail start_script "$ARCHIVE" "$root"
wait_for_end 120
[ "$status" = 1 ] || fail "run again, the script ended with $status"
grep -q '^make-oldabi-root: configure failed' "$WORK/log" || fail "run again, it said: $(tail -n 3 "$WORK/log")"
[ -z "$(left_beside "$root")" ] || fail "run again, it left $(left_beside "$root")"
[ "$(cat "$root/earlier" 2>/dev/null)" = kept ] || fail "run again, the earlier root is gone"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
