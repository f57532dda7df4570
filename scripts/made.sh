# Sourced, after steps.sh, by the scripts that make a tree once and keep it
# (make-oldabi-root: the stock phones' root; make-arm-kernel: the ARM
# kernel). Everything a run makes stands in a scratch folder beside the
# tree's place, TARGET.work.PID.XXXXXX, the new tree too, which takes the
# place only once it is whole and stamped with its inputs: a run stopped at
# any moment leaves the place as it was, and a scratch folder that a run
# killed outright left behind is removed by the next run. glibc 2.3.2's
# build and the kernel's take no blank or colon in a path: for a place
# whose path holds one, the scratch folder stands in /tmp, and the new tree
# is copied beside its place before it takes it. The script defines die,
# and names its stop message in stopped_message.
#   absolute PATH                  PATH, from the caller's folder
#   scratch_base TARGET            where TARGET's scratch folders stand: BASE.work.PID.XXXXXX
#   begin_scratch TARGET           this run's scratch folder, in $work
#   archive_kind FILE              xz, gzip, tar, or what else FILE is
#   keep_if_made TARGET INPUTS WHAT ends the run if TARGET, a WHAT, is stamped with INPUTS
#   put_in_place NEW TARGET INPUTS stamps NEW and puts it in TARGET's place
work=""
landing=""

absolute() {
    case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
    esac
}

finish_scratch() {
    end_step
    [ -z "$work" ] || rm -rf "$work"
    [ -z "$landing" ] || rm -rf "$landing"
}

scratch_base() {
    case $1 in
    *[[:space:]:]*) echo "/tmp/napglow-$(printf %s "$1" | cksum | cut -d' ' -f1)" ;;
    *) echo "$1" ;;
    esac
}

# Removes the scratch folders BASE.work.PID.* whose run is gone.
remove_left() {
    for left in "$1".work.*; do
        [ -d "$left" ] || continue
        pid=${left#"$1".work.}
        pid=${pid%%.*}
        case $pid in
        '' | *[!0-9]*) ;;
        *) kill -0 "$pid" 2>/dev/null || rm -rf "$left" ;;
        esac
    done
}

begin_scratch() {
    trap finish_scratch EXIT
    stop_steps "$stopped_message"
    base=$(scratch_base "$1")
    remove_left "$1"
    [ "$base" = "$1" ] || remove_left "$base"
    mkdir -p "$(dirname "$1")"
    work=$(mktemp -d "$base.work.$$.XXXXXX")
}

# What kind of file an archive is, by its first bytes.
archive_kind() {
    magic=$(od -An -tx1 -N6 "$1" | tr -d ' \n')
    case $magic in
    fd377a585a00) echo xz ;;
    1f8b*) echo gzip ;;
    425a68*) echo "bzip2 archive" ;;
    504b0304*) echo "zip archive" ;;
    *) [ "$(dd if="$1" bs=1 skip=257 count=5 2>/dev/null)" = ustar ] && echo tar || echo "file of no archive kind" ;;
    esac
}

# A tree made from the same inputs is kept; only a tree that a run of this
# script finished (stamped), or an empty folder, is made again in its place.
keep_if_made() {
    if [ -f "$1/.made-from" ] && [ "$(cat "$1/.made-from")" = "$2" ]; then
        echo "$(basename "$0"): $1 is up to date"
        exit 0
    fi
    if [ -e "$1" ] && { [ ! -d "$1" ] || { [ ! -f "$1/.made-from" ] && [ -n "$(ls -A "$1")" ]; }; }; then
        die "$1 is not a $3 that this script finished (it has no .made-from): remove it, or name another place"
    fi
}

# The old tree, of older inputs, goes with the scratch folder beside the
# place.
put_in_place() {
    echo "$3" >"$1/.made-from"
    placed=$1 beside=$work
    if [ "$(scratch_base "$2")" != "$2" ]; then
        landing=$(mktemp -d "$2.work.$$.XXXXXX")
        cp -pR "$1" "$landing/new"
        placed=$landing/new beside=$landing
    fi
    [ ! -e "$2" ] || mv "$2" "$beside/old"
    mv "$placed" "$2"
}
