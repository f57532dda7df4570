#!/bin/sh
# scripts/make-arm-kernel stopped in one phase (unpack, configure, make,
# smoke) by one signal (INT to its process group, as Ctrl-C sends it; TERM
# to the script), over the whole kernel of an earlier run: it ends at once,
# with no scratch folder and none of its processes left, and the earlier
# kernel as it was. Killed outright (KILL), it leaves its scratch folder,
# but its step ends by itself all the same. Run again, it starts over by
# itself, removes what a killed run left, and ends with a clear message
# (here a configuration that fails: "configure failed").
#   interrupted_test.sh SCRIPT WORK PHASE SIGNAL
SCRIPT=$1 WORK=$2
phase=$3 signal=$4
. "$(dirname "$0")/harness.sh"
rm -rf "$WORK"
mkdir -p "$WORK"
make_fakes
source=$(make_source 6.1)
# Stopped by INT or killed, the kernel's path holds a blank: its scratch
# folder then stands in /tmp.
case $signal in
INT | KILL) kernel="$WORK/a blank/kernel" ;;
*) kernel=$WORK/kernel ;;
esac
mkdir -p "$(dirname "$kernel")"

mkdir "$kernel"
echo "earlier inputs" >"$kernel/.made-from"
echo kept >"$kernel/earlier"

FAKE_BLOCK=$phase start_script "$source" "$kernel"
wait_for_block || { cat "$WORK/log" >&2; fail "the run ended before it reached $phase"; exit 1; }
stop_run "$signal"
wait_for_end 20
if [ "$signal" = KILL ]; then
    # Killed outright, it cleans nothing up: its step ends by itself, and
    # the next run removes what it left.
    [ "$status" = 137 ] || fail "killed in $phase, the script ended with $status, not 137"
else
    [ "$status" = 130 ] || fail "stopped in $phase by SIG$signal, the script ended with $status, not 130"
    [ -z "$(left_beside "$kernel")" ] || fail "stopped in $phase: left $(left_beside "$kernel")"
fi
[ "$(ls -A "$kernel")" = ".made-from
earlier" ] || fail "stopped in $phase: the earlier kernel holds $(ls -A "$kernel")"
blocked=$(cat "$WORK/blocked.pid")
for _ in $(seq 50); do
    pgrep -f "$WORK/fakes" >/dev/null || runs "$blocked" || break
    sleep 0.1
done
! pgrep -f "$WORK/fakes" >/dev/null || fail "stopped in $phase: its processes run on"
! runs "$blocked" || { fail "stopped in $phase: the $phase step runs on"; kill -KILL "$blocked"; }

FAKE_BLOCK=fail run_script "$source" "$kernel"
[ "$status" = 1 ] || fail "run again, the script ended with $status"
grep -q '^make-arm-kernel: configure failed' "$WORK/log" || fail "run again, it said: $(tail -n 3 "$WORK/log")"
[ -z "$(left_beside "$kernel")" ] || fail "run again, it left $(left_beside "$kernel")"
[ "$(cat "$kernel/earlier" 2>/dev/null)" = kept ] || fail "run again, the earlier kernel is gone"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
