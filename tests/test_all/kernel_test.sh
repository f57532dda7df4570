#!/bin/sh
# Which ARM kernel scripts/test-all gives the phone builds' rows: the one
# NAPGLOW_ARM_KERNEL names, made by nobody; else the one at the place
# scripts/make-arm-kernel makes it in, made there first (the script keeps
# a kernel made from the same inputs), from Debian's linux-source-6.1 or
# the archive NAPGLOW_LINUX_SOURCE names, and said so.
#   kernel_test.sh PROJECT WORK
PROJECT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
unset NAPGLOW_ARM_KERNEL NAPGLOW_LINUX_SOURCE CI
export NAPGLOW_OLDABI_SYSROOT=$WORK/root

# Each preset was given the kernel.
expect_kernel() {
    given=$(cut -d' ' -f2- "$WORK/kernels" 2>/dev/null | sort -u)
    [ "$given" = "$2" ] || fail "$1: the presets were given the kernel '$given', not $2"
}

make_checkout
make_root "$NAPGLOW_OLDABI_SYSROOT"
run_test_all
[ "$status" = 0 ] || fail "default kernel: status $status, said $(cat "$WORK/out")"
default=$checkout/build/arm-kernel
[ "$(cat "$WORK/kernel-made" 2>/dev/null)" = "/usr/src/linux-source-6.1.tar.xz $default" ] ||
    fail "default kernel: make-arm-kernel was given '$(cat "$WORK/kernel-made" 2>/dev/null)'"
expect_kernel "default kernel" "$default"
grep -q "^test-all: the ARM kernel at $default, from /usr/src/linux-source-6.1.tar.xz (made on the first run" \
    "$WORK/out" || fail "default kernel: it did not say it makes the kernel: $(cat "$WORK/out")"

NAPGLOW_LINUX_SOURCE=$WORK/linux.tar.xz run_test_all
[ "$(cat "$WORK/kernel-made" 2>/dev/null)" = "$WORK/linux.tar.xz $default" ] ||
    fail "NAPGLOW_LINUX_SOURCE: make-arm-kernel was given '$(cat "$WORK/kernel-made" 2>/dev/null)'"

NAPGLOW_ARM_KERNEL=$WORK/own-kernel run_test_all
[ "$status" = 0 ] || fail "NAPGLOW_ARM_KERNEL: status $status"
[ ! -f "$WORK/kernel-made" ] || fail "NAPGLOW_ARM_KERNEL: it made a kernel: $(cat "$WORK/kernel-made")"
expect_kernel "NAPGLOW_ARM_KERNEL" "$WORK/own-kernel"

[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
