#!/bin/sh
# scripts/make-arm-kernel given a SOURCE that is not Linux 6.1's sources:
# each ends at once with status 1 and a message that says what the source
# is and what is needed, and leaves no KERNEL and no scratch folder.
#   bad_source_test.sh SCRIPT WORK
SCRIPT=$1 WORK=$2
. "$(dirname "$0")/harness.sh"
rm -rf "$WORK"
mkdir -p "$WORK/in"
make_fakes
in=$WORK/in

: >"$in/empty"
printf 'PK\003\004not really a zip' >"$in/zip"
printf 'BZh91AY&SYnot really bzip2' >"$in/bzip2"
printf 'plain text, no archive\n' >"$in/text"
linux=$(make_source 6.1)
head -c "$(($(wc -c <"$linux") / 2))" "$linux" >"$in/cut.tar.xz"
other=$(make_source 5.10)
mkdir -p "$in/tree/nothing-1.0"
echo nothing >"$in/tree/nothing-1.0/README"
tar -C "$in/tree" -cJf "$in/no-makefile.tar.xz" nothing-1.0

row() {
    kernel=$WORK/kernel
    FAKE_BLOCK=fail run_script "$1" "$kernel"
    [ "$status" = 1 ] || fail "$1: status $status, not 1"
    grep -qF "make-arm-kernel: $1: $2" "$WORK/log" || fail "$1: said '$(cat "$WORK/log")', not '$2...'"
    [ ! -e "$kernel" ] || fail "$1: made $kernel"
    [ -z "$(left_beside "$kernel")" ] || fail "$1: left $(left_beside "$kernel")"
}

needed="it takes Linux 6.1's sources as Debian's linux-source-6.1 packs them"
row "$in/nothing" "no such archive; $needed"
row "$in/empty" "an empty file; $needed"
row "$in/zip" "a zip archive; $needed"
row "$in/bzip2" "a bzip2 archive; $needed"
row "$in/text" "a file of no archive kind; $needed"
row "$in/cut.tar.xz" "this xz archive is damaged or cut short (tar:"
row "$other" "holds another tree than Linux 6.1 (its Makefile says '5.10')"
row "$in/no-makefile.tar.xz" "holds another tree than Linux 6.1 (its Makefile says '')"
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
