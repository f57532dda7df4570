#!/bin/sh
# Which glibc 2.3.2 root scripts/test-all gives the stock-phone build: the
# one NAPGLOW_OLDABI_SYSROOT names; else the one at the place
# scripts/make-oldabi-root makes it in, with no variable set; made there
# first, once, from glibc's archive beside the checkout or where
# NAPGLOW_GLIBC_ARCHIVE says; with neither, none, and the build skipped and
# said so (under CI, an error). A root that is not whole is refused.
#   root_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
all="host host-clang arm arm-oldabi sanitize fuzz"
unset NAPGLOW_OLDABI_SYSROOT NAPGLOW_GLIBC_ARCHIVE CI

# The presets run, in order, and the root each one had.
workflows_with() {
    for preset in $all; do
        [ "$preset" = arm-oldabi ] && [ -z "$1" ] && continue
        echo "$preset ${1:-no root}"
    done
}

# Presets side by side start in either order.
expect_workflows() {
    [ "$(sort "$WORK/workflows" 2>/dev/null)" = "$(workflows_with "$2" | sort)" ] ||
        fail "$1: ran $(cat "$WORK/workflows" 2>/dev/null), said $(cat "$WORK/out")"
}

# The root at the default place, no variable.
make_checkout
default=$checkout/build/glibc-2.3.2-arm-oldabi
make_root "$default"
run_test_all
[ "$status" = 0 ] || fail "default root: status $status"
expect_workflows "default root" "$default"
[ ! -f "$WORK/made" ] || fail "default root, no archive: it made a root"

# No root; the archive beside the checkout: made first, then taken, with a word.
make_checkout
mkdir -p "$WORK/shared/sources"
: >"$WORK/shared/sources/glibc-2.3.2-src.tar.xz"
run_test_all
expect_workflows "archive beside the checkout" "$checkout/build/glibc-2.3.2-arm-oldabi"
beside=$checkout/../shared/sources/glibc-2.3.2-src.tar.xz
[ "$(cat "$WORK/made")" = "$beside $checkout/build/glibc-2.3.2-arm-oldabi" ] ||
    fail "archive beside the checkout: make-oldabi-root was given $(cat "$WORK/made")"
[ "$(grep '^host ' "$WORK/archives")" = "host $beside" ] ||
    fail "archive beside the checkout: the host preset was given $(grep '^host ' "$WORK/archives")"
grep -q "^test-all: the stock phones' C library at .* (made on the first run" "$WORK/out" ||
    fail "archive beside the checkout: it did not say it makes the root"

# The archive where NAPGLOW_GLIBC_ARCHIVE says.
make_checkout
NAPGLOW_GLIBC_ARCHIVE=$WORK/elsewhere.tar.xz run_test_all
[ "$(cat "$WORK/made")" = "$WORK/elsewhere.tar.xz $checkout/build/glibc-2.3.2-arm-oldabi" ] ||
    fail "NAPGLOW_GLIBC_ARCHIVE: make-oldabi-root was given $(cat "$WORK/made" 2>/dev/null)"

# The root NAPGLOW_OLDABI_SYSROOT names, over the default place; the
# archive beside the checkout is still given to the presets.
make_checkout
make_root "$WORK/named"
mkdir -p "$WORK/shared/sources"
: >"$WORK/shared/sources/glibc-2.3.2-src.tar.xz"
NAPGLOW_OLDABI_SYSROOT=$WORK/named run_test_all
expect_workflows "NAPGLOW_OLDABI_SYSROOT" "$WORK/named"
[ ! -f "$WORK/made" ] || fail "NAPGLOW_OLDABI_SYSROOT: it made a root"
[ "$(grep '^host ' "$WORK/archives")" = "host $checkout/../shared/sources/glibc-2.3.2-src.tar.xz" ] ||
    fail "NAPGLOW_OLDABI_SYSROOT: the host preset was given $(grep '^host ' "$WORK/archives")"

# Neither root nor archive: skipped, and said so, with the command that makes one.
make_checkout
run_test_all
[ "$status" = 0 ] || fail "neither: status $status"
expect_workflows "neither" ""
grep -q "SKIPPED the stock-phone build .* make it with scripts/make-oldabi-root ../shared/sources/glibc-2.3.2-src.tar.xz" \
    "$WORK/out" || fail "neither: said $(cat "$WORK/out")"
CI=true run_test_all
[ "$status" = 1 ] && grep -q "CI must test the stock-phone build" "$WORK/out" ||
    fail "neither, under CI: status $status, said $(cat "$WORK/out")"
[ ! -f "$WORK/workflows" ] || fail "neither, under CI: ran $(cat "$WORK/workflows")"

[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
