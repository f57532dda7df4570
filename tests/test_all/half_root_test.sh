#!/bin/sh
# A glibc 2.3.2 root that lacks any one of the files the stock-phone build
# and its tests need (as an interrupted run of an older make-oldabi-root
# left it) is refused, naming what it lacks and how to make a whole one:
# by the arm-oldabi preset's configure, and by scripts/test-all before it
# runs any preset, whether NAPGLOW_OLDABI_SYSROOT names it or it stands at
# the default place.
#   half_root_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
unset NAPGLOW_OLDABI_SYSROOT NAPGLOW_GLIBC_ARCHIVE CI
make_checkout
make_it="scripts/make-oldabi-root ../shared/sources/glibc-2.3.2-src.tar.xz"

for lacking in $(root_files); do
    half=$WORK/half
    rm -rf "$half" "$WORK/build"
    make_root "$half" "$lacking"
    said=$(cmake -S "$PROJECT" --preset arm-oldabi -B "$WORK/build" -DNAPGLOW_OLDABI_SYSROOT="$half" 2>&1) &&
        fail "configure took a root without $lacking"
    said=$(echo "$said" | tr -s ' \n' ' ')
    case $said in
    *"it has no $lacking."*"$make_it"*) ;;
    *) fail "configure, root without $lacking, said: $said" ;;
    esac
    NAPGLOW_OLDABI_SYSROOT=$half run_test_all
    [ "$status" = 1 ] || fail "test-all, root without $lacking: status $status"
    [ ! -f "$WORK/workflows" ] || fail "test-all, root without $lacking: ran $(cat "$WORK/workflows")"
    tr -s ' \n' ' ' <"$WORK/out" | grep -q "it has no $lacking\. .*$make_it" ||
        fail "test-all, root without $lacking, said: $(cat "$WORK/out")"
done

# At the default place, with no variable and no archive.
make_root "$checkout/build/glibc-2.3.2-arm-oldabi" usr/include/pthread.h
run_test_all
[ "$status" = 1 ] && tr -s ' \n' ' ' <"$WORK/out" | grep -q "it has no usr/include/pthread.h\." ||
    fail "test-all, half root at the default place: status $status, said $(cat "$WORK/out")"
[ ! -f "$WORK/workflows" ] || fail "test-all, half root at the default place: ran $(cat "$WORK/workflows")"

[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
