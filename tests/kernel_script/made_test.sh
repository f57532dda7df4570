#!/bin/sh
# scripts/make-arm-kernel, with a build that the fake tools make at once:
# a kernel is made whole (zImage, gen_init_cpio, its configuration, the
# stamp) and booted once; run again on the same inputs, it is kept, and
# nothing is built or booted. A folder at KERNEL that no run finished is
# refused and left alone; a configuration that drops a line of the
# fragment, or a boot whose init does not run on the phones' core, makes
# no kernel.
#   made_test.sh SCRIPT WORK
SCRIPT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
rm -rf "$WORK"
mkdir -p "$WORK"
make_fakes
source=$(make_source 6.1)
kernel=$WORK/kernel

run_script "$source" "$kernel"
[ "$status" = 0 ] || fail "made: status $status, said $(cat "$WORK/log")"
for file in zImage gen_init_cpio config .made-from; do
    [ -s "$kernel/$file" ] || fail "made: the kernel has no $file"
done
grep -qx 'CONFIG_COMPAT_32BIT_TIME=y' "$kernel/config" || fail "made: the configuration lacks the fragment"
[ -s "$WORK/booted" ] || fail "made: the kernel was not booted"
[ -z "$(left_beside "$kernel")" ] || fail "made: left $(left_beside "$kernel")"

run_script "$source" "$kernel"
[ "$status" = 0 ] && grep -q "is up to date" "$WORK/log" || fail "run again: status $status, said $(cat "$WORK/log")"
[ ! -e "$WORK/made" ] && [ ! -e "$WORK/booted" ] || fail "run again: it built or booted again"

unfinished=$WORK/unfinished
mkdir "$unfinished"
echo "a file of someone's" >"$unfinished/zImage"
run_script "$source" "$unfinished"
[ "$status" = 1 ] && grep -qF "$unfinished is not a kernel that this script finished" "$WORK/log" ||
    fail "a folder no run finished: status $status, said $(cat "$WORK/log")"
[ "$(ls -A "$unfinished")" = zImage ] || fail "a folder no run finished: it holds $(ls -A "$unfinished")"

dropping=$(make_source 6.1 drop)
run_script "$dropping" "$WORK/dropped"
[ "$status" = 1 ] && grep -q "does not hold these lines of .*kernel.config" "$WORK/log" ||
    fail "a line dropped: status $status, said $(cat "$WORK/log")"
[ ! -e "$WORK/dropped" ] || fail "a line dropped: it made a kernel"

FAKE_MACHINE=armv7l run_script "$source" "$WORK/v7"
[ "$status" = 1 ] && grep -q "not Linux 6.1 on armv5tel" "$WORK/log" ||
    fail "another core: status $status, said $(cat "$WORK/log")"
[ ! -e "$WORK/v7" ] || fail "another core: it made a kernel"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
