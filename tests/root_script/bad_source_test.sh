#!/bin/sh
# scripts/make-oldabi-root given a SOURCE that is not glibc's 2.3.2 tag:
# each ends at once with status 1 and a message that says what the source
# is and what is needed, and leaves no ROOT and no scratch folder. With
# glibc's archive at hand (ARCHIVE, or "" without), a gzip archive of the
# right tree is taken, and the archive cut short is refused.
#   bad_source_test.sh SCRIPT ARCHIVE WORK
SCRIPT=$1 ARCHIVE=$2 WORK=$3
. "$(dirname "$0")/harness.sh"
rm -rf "$WORK"
mkdir -p "$WORK/in"
make_fakes
in=$WORK/in

# A source for each row, and the start of what the script must say of it.
: >"$in/empty"
printf 'PK\003\004not really a zip' >"$in/zip"
printf 'BZh91AY&SYnot really bzip2' >"$in/bzip2"
printf 'plain text, no archive\n' >"$in/text"
mkdir -p "$in/tree/other-1.0" "$in/folder"
echo other >"$in/tree/other-1.0/README"
tar -C "$in/tree" -cf - other-1.0 | xz >"$in/other.tar.xz"
head -c "$(($(wc -c <"$in/other.tar.xz") / 2))" "$in/other.tar.xz" >"$in/cut.tar.xz"
tar -C "$in/tree" -cf - other-1.0 | gzip >"$in/other.tar.gz"
head -c 20 "$in/other.tar.gz" >"$in/cut.tar.gz"
git init -q "$in/untagged"
git -C "$in/untagged" -c user.name=t -c user.email=t@t commit -q --allow-empty -m empty
git clone -q "$in/untagged" "$in/tagged" 2>/dev/null
git -C "$in/tagged" tag glibc-2.3.2
tagged=$(git -C "$in/tagged" rev-parse HEAD)

row() {
    source=$1
    said=$2
    root=$WORK/root
    FAKE_BLOCK=fail start_script "$source" "$root"
    wait_for_end 60
    [ "$status" = 1 ] || fail "$source: status $status, not 1"
    grep -qF "make-oldabi-root: $source: $said" "$WORK/log" ||
        fail "$source: said '$(cat "$WORK/log")', not '$said...'"
    [ ! -e "$root" ] || fail "$source: made $root"
    [ -z "$(left_beside "$root")" ] || fail "$source: left $(left_beside "$root")"
}

row "$in/empty" "an empty file; it takes glibc's tag glibc-2.3.2 as a clone of glibc's git history"
row "$in/zip" "a zip archive; it takes glibc's tag glibc-2.3.2"
row "$in/bzip2" "a bzip2 archive; it takes glibc's tag glibc-2.3.2"
row "$in/text" "a file of no archive kind; it takes glibc's tag glibc-2.3.2"
row "$in/cut.tar.xz" "this xz archive is damaged or cut short (xz -dc: xz:"
row "$in/cut.tar.gz" "this gzip archive is damaged or cut short (gzip -dc: gzip:"
row "$in/other.tar.xz" "holds another tree than glibc's glibc-2.3.2: its tar has sha256"
row "$in/other.tar.gz" "holds another tree than glibc's glibc-2.3.2: its tar has sha256"
row "$in/folder" "a folder, but not a git clone; it takes glibc's tag glibc-2.3.2"
row "$in/untagged" "a git clone without the tag glibc-2.3.2"
row "$in/tagged" "glibc-2.3.2 is commit $tagged, not glibc's 85c54a327d4c05381603eb49792afa5ad5dbe46c"
row "$in/nothing" "no such archive or git clone; it takes glibc's tag glibc-2.3.2"

if [ -n "$ARCHIVE" ]; then
    head -c 4000000 "$ARCHIVE" >"$in/glibc-cut.tar.xz"
    row "$in/glibc-cut.tar.xz" "this xz archive is damaged or cut short (xz -dc: xz:"
    # The right tree in gzip is taken: its tar is glibc's; the run is stopped as it unpacks it.
    xz -dc "$ARCHIVE" | gzip -1 >"$in/glibc.tar.gz"
    FAKE_BLOCK=unpack start_script "$in/glibc.tar.gz" "$WORK/root"
    wait_for_block || fail "the gzip archive of glibc's tree was not unpacked: $(cat "$WORK/log")"
    stop_run TERM
    wait_for_end 20
    grep -q "^== sources (tar badb61c9353dbc8271b504a51645eb4d966392a205541adaf51d30fff74be23f)" \
        "$WORK/log" || fail "the gzip archive of glibc's tree was not taken: $(cat "$WORK/log")"
    [ -z "$(left_beside "$WORK/root")" ] || fail "the gzip archive's run left $(left_beside "$WORK/root")"
fi
[ "$rows_failed" -eq 0 ] && rm -rf "$WORK"
exit "$rows_failed"
