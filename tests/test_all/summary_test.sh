#!/bin/sh
# What scripts/test-all says at its end: what each preset came to (passed,
# failed, skipped, its time), each reason a test was skipped for, and,
# last, every failed test named again; a preset that fails stops none
# after it, and the status is then 1.
#   summary_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
unset NAPGLOW_GLIBC_ARCHIVE CI
export NAPGLOW_OLDABI_SYSROOT=$WORK/root NAPGLOW_ARM_KERNEL=$WORK/kernel

make_checkout
make_root "$NAPGLOW_OLDABI_SYSROOT"
FAKE_RESULTS=1 run_test_all
[ "$status" = 1 ] || fail "status $status, not 1"
[ "$(cut -d' ' -f1 "$WORK/workflows" | sort | paste -sd' ')" = "arm arm-oldabi fuzz host host-clang sanitize" ] ||
    fail "ran $(cat "$WORK/workflows")"
summary=$(sed -n '/^== what the presets came to$/,$p' "$WORK/out")
for line in "host: 1 passed, 1 failed, 1 skipped, [0-9]* s" \
    "  skipped 1: the machine has no 'thing' it needs" \
    "host-clang: 1 passed, 0 failed, 0 skipped, [0-9]* s" \
    "fuzz: 1 passed, 0 failed, 0 skipped, [0-9]* s"; do
    echo "$summary" | grep -qx "$line" || fail "no line '$line' in: $summary"
done
[ "$(echo "$summary" | tail -n 2)" = "== failed
host/Rows/Fails" ] || fail "the failed test is not named last: $summary"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
