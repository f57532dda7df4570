#!/bin/sh
# One boot of the ARM kernel under qemu-system-arm -M mainstone that runs a
# set of end-to-end rows on it, against a phone build's napglow:
#
#   boot.sh KERNEL LIBS TOOLS BUILD ROWS OUT SECONDS [NAME=VALUE]...
#
# KERNEL is what scripts/make-arm-kernel made; LIBS the root of napglow's
# C library (its lib/: the glibc 2.3.2 root, or the cross compiler's);
# TOOLS the arm build's folder of the runner, the init and the namespace
# launcher (static EABI programs); BUILD the phone build's tree (napglow,
# the stand-in, the plain program, the preloaded libraries); ROWS the runner's
# filter for the boot's rows. The initramfs, packed by the kernel's own
# gen_init_cpio, holds them, the libraries they load, and the runner's
# environment (/boot/run.conf: NAME=VALUE lines, these and what is under
# test). OUT receives the runner's output (results: its second serial
# port) and the kernel's console (console) once the boot has ended, and
# holds nothing from an earlier boot meanwhile. The boot is bounded by
# SECONDS. Ends with 0 once the rows have run, whatever they came to (each
# row's own test reads results); else 1, with what the boot said.
set -eu
[ $# -ge 7 ] || { echo "usage: boot.sh KERNEL LIBS TOOLS BUILD ROWS OUT SECONDS [NAME=VALUE]..." >&2; exit 2; }
kernel=$1 libs=$2 tools=$3 build=$4 rows=$5 out=$6 seconds=$7
shift 7
fail() {
    echo "boot.sh: $*" >&2
    exit 1
}
board_folder=$(cd "$(dirname "$0")" && pwd)
. "$board_folder/board.sh"

check_kernel "$kernel"
for file in napglow_e2e_test in_namespace; do
    [ -x "$tools/$file" ] || fail "$tools/$file is missing: the ARM kernel's rows take it from the arm build (cmake --workflow --preset arm)"
done

rm -rf "$out" "$out.boot"
mkdir -p "$out.boot"
boot=$out.boot
board_stage=$boot/stage
mkdir "$board_stage"
PROGRAMS="napglow napglow_plain libezxpm.so libclockshift.so libnowriter.so"
{
    pack_list "$tools" "$build" "$libs"
    board_file /boot/napglow_e2e_test "$tools/napglow_e2e_test" 0755
    board_file /boot/in_namespace "$tools/in_namespace" 0755
    board_file /boot/run.conf "$boot/run.conf" 0644
} >"$boot/initramfs.list"
{
    echo "NAPGLOW_BINARY=/napglow/napglow"
    echo "NAPGLOW_NAMESPACE_LAUNCHER=/boot/in_namespace"
    echo "GTEST_FILTER=$rows"
    echo "GTEST_COLOR=no"
    [ "${CI:-}" != true ] || echo "CI=true"
    for variable; do
        echo "$variable"
    done
} >"$boot/run.conf"
pack_board "$kernel" "$boot/initramfs.list" "$boot/initramfs.cpio"

boot_board "$kernel" "$boot/initramfs.cpio" "$seconds" "$boot/console" "$boot/results" /dev/null
cat "$boot/results"
if ! grep -q '^napglow-kernel: the rows ended' "$boot/results"; then
    echo "== the kernel's console:"
    tail -n 30 "$boot/console"
    [ "$booted" != 124 ] || fail "the boot did not end within $seconds s"
    fail "the boot ended before its rows did (qemu ended with $booted)"
fi
mkdir "$out"
mv "$boot/results" "$boot/console" "$out/"
rm -rf "$boot"
