#!/bin/sh
# A boot of a kernel that lacks what the rows need, glibc 2.3.2's 32-bit
# time calls or old-ABI programs, or that is not whole: boot.sh ends at
# once with status 1 and a message that names what is missing, and boots
# nothing.
#   lacking_kernel_test.sh BOOT WORK
BOOT=$1 WORK=$2
. "$(dirname "$0")/../script_rows.sh"
rm -rf "$WORK"
mkdir -p "$WORK"
fragment=$(dirname "$BOOT")/kernel.config

# A kernel folder whose configuration is the fragment's without the line $2.
kernel_without() {
    mkdir -p "$1"
    : >"$1/zImage"
    : >"$1/gen_init_cpio"
    grep -E '^(CONFIG_|# CONFIG_)' "$fragment" | grep -vxF "$2" >"$1/config"
}

row() {
    started=$(date +%s)
    status=0
    sh "$BOOT" "$1" /nowhere /nowhere /nowhere 'Modes/*' "$WORK/out" 60 >"$WORK/log" 2>&1 || status=$?
    [ "$status" = 1 ] || fail "$1: status $status, not 1"
    grep -qF "$2" "$WORK/log" || fail "$1: said '$(cat "$WORK/log")', not '$2'"
    [ $(($(date +%s) - started)) -le 5 ] || fail "$1: it took $(($(date +%s) - started)) s"
    [ ! -e "$WORK/out" ] || fail "$1: it made $WORK/out"
}

kernel_without "$WORK/no-time" CONFIG_COMPAT_32BIT_TIME=y
row "$WORK/no-time" "lacks what the rows need (CONFIG_COMPAT_32BIT_TIME=y): make it again with scripts/make-arm-kernel"
kernel_without "$WORK/no-oldabi" CONFIG_OABI_COMPAT=y
row "$WORK/no-oldabi" "lacks what the rows need (CONFIG_OABI_COMPAT=y)"
kernel_without "$WORK/no-image" CONFIG_OABI_COMPAT=y
rm "$WORK/no-image/zImage"
row "$WORK/no-image" "has no zImage: it is not a kernel that scripts/make-arm-kernel made"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
