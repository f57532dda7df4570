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
here=$(cd "$(dirname "$0")" && pwd)
cross=arm-linux-gnueabi-

fail() {
    echo "boot.sh: $*" >&2
    exit 1
}

# The kernel must be whole and hold every setting the rows need.
for file in zImage gen_init_cpio config; do
    [ -f "$kernel/$file" ] || fail "$kernel has no $file: it is not a kernel that scripts/make-arm-kernel made; make one with scripts/make-arm-kernel"
done
lacks=$(grep -E '^(CONFIG_|# CONFIG_.* is not set$)' "$here/kernel.config" | grep -vxFf "$kernel/config" || true)
[ -z "$lacks" ] || fail "the kernel in $kernel lacks what the rows need ($(echo "$lacks" | paste -sd' ')): make it again with scripts/make-arm-kernel"
for file in napglow_e2e_test init in_namespace; do
    [ -x "$tools/$file" ] || fail "$tools/$file is missing: the ARM kernel's rows take it from the arm build (cmake --workflow --preset arm)"
done

rm -rf "$out" "$out.boot"
mkdir -p "$out.boot"
boot=$out.boot

# The libraries that what runs loads, by name, from LIBS/lib: the closure
# of their NEEDED entries, and the loader each one names.
needed_by() {
    ${cross}readelf -d "$@" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
    ${cross}readelf -l "$@" 2>/dev/null | sed -n 's|.*interpreter: /lib/\(.*\)\]$|\1|p'
}
programs="$build/napglow $build/napglow_plain $build/libezxpm.so $build/libclockshift.so $build/libnowriter.so"
for program in $programs; do
    [ -f "$program" ] || fail "$program is missing: build the phone build first"
done
# shellcheck disable=SC2086 # one word per file
wanted=$(needed_by $programs | sort -u | grep -v '^libezxpm.so$')
taken=""
while [ -n "$wanted" ]; do
    next=""
    for library in $wanted; do
        case " $taken " in *" $library "*) continue ;; esac
        [ -e "$libs/lib/$library" ] || fail "$libs/lib/$library is missing: napglow's C library is not whole there"
        taken="$taken $library"
        next="$next $(needed_by "$libs/lib/$library")"
    done
    wanted=$(echo "$next" | tr ' ' '\n' | sort -u | grep -v '^$' || true)
done

{
    for dir in /boot /dev /proc /lib /napglow /work /ezx_user /tmp; do
        echo "dir $dir 0755 0 0"
    done
    echo "nod /dev/console 0600 0 0 c 5 1"
    echo "file /init $tools/init 0755 0 0"
    echo "file /boot/napglow_e2e_test $tools/napglow_e2e_test 0755 0 0"
    echo "file /boot/in_namespace $tools/in_namespace 0755 0 0"
    echo "file /boot/run.conf $boot/run.conf 0644 0 0"
    for program in $programs; do
        echo "file /napglow/$(basename "$program") $program 0755 0 0"
    done
    for library in $taken; do
        echo "file /lib/$library $(readlink -f "$libs/lib/$library") 0755 0 0"
    done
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
"$kernel/gen_init_cpio" "$boot/initramfs.list" >"$boot/initramfs.cpio" || fail "gen_init_cpio cannot pack the initramfs"

status=0
timeout "$seconds" qemu-system-arm -M mainstone -kernel "$kernel/zImage" -initrd "$boot/initramfs.cpio" \
    -append "console=ttyS0 panic=1 quiet" -display none -monitor none -no-reboot \
    -serial "file:$boot/console" -serial "file:$boot/results" || status=$?
cat "$boot/results"
if ! grep -q '^napglow-kernel: the rows ended' "$boot/results"; then
    echo "== the kernel's console:"
    tail -n 30 "$boot/console"
    [ "$status" != 124 ] || fail "the boot did not end within $seconds s"
    fail "the boot ended before its rows did (qemu ended with $status)"
fi
mkdir "$out"
mv "$boot/results" "$boot/console" "$out/"
rm -rf "$boot"
