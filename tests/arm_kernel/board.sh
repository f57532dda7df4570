# What a boot of the ARM kernel under qemu-system-arm -M mainstone needs,
# sourced by boot.sh (the end-to-end rows) and scripts/try-restore; the
# sourcing script defines fail, and board_folder, this file's folder. Its
# own names begin with board_.
#   check_kernel KERNEL           a kernel that make-arm-kernel made, with
#                                 every setting of kernel.config
#   pack_list TOOLS BUILD LIBS    the initramfs's list, for gen_init_cpio:
#                                 the init, the folders, and the phone
#                                 build's programs with the libraries they
#                                 load from LIBS/lib; PROGRAMS names them
#   board_file AT PATH MODE       the list's entry for the file PATH at AT
#   pack_board KERNEL LIST CPIO   packs the list's files into CPIO
# The list names each file by a link in the folder board_stage, which the
# sourcing script makes and gen_init_cpio runs in: its list parts a line at
# blanks, so that no path with a blank can stand in it.
#   boot_board KERNEL CPIO SECONDS CONSOLE PORT1 PORT2
#                                 boots it, bounded, the console and the
#                                 board's other two serial ports into files;
#                                 qemu's status in $booted (124: out of time)
board_cross=arm-linux-gnueabi-

check_kernel() {
    for board_file in zImage gen_init_cpio config; do
        [ -f "$1/$board_file" ] || fail "$1 has no $board_file: it is not a kernel that scripts/make-arm-kernel made; make one with scripts/make-arm-kernel"
    done
    board_lacks=$(grep -E '^(CONFIG_|# CONFIG_.* is not set$)' "$board_folder/kernel.config" | grep -vxFf "$1/config" || true)
    [ -z "$board_lacks" ] || fail "the kernel in $1 lacks what the rows need ($(echo "$board_lacks" | paste -sd' ')): make it again with scripts/make-arm-kernel"
}

# The libraries that files load, by name: their NEEDED entries, and the
# loader each one names.
needed_by() {
    ${board_cross}readelf -d "$@" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
    ${board_cross}readelf -l "$@" 2>/dev/null | sed -n 's|.*interpreter: /lib/\(.*\)\]$|\1|p'
}

pack_list() {
    [ -x "$1/init" ] || fail "$1/init is missing: the ARM kernel's boots take it from the arm build (cmake --workflow --preset arm)"
    for board_program in $PROGRAMS; do
        [ -f "$2/$board_program" ] || fail "$2/$board_program is missing: build the phone build first"
    done
    # shellcheck disable=SC2086 # one word per file
    board_wanted=$(cd "$2" && needed_by $PROGRAMS | sort -u | grep -v '^libezxpm.so$')
    board_taken=""
    while [ -n "$board_wanted" ]; do
        board_next=""
        for board_library in $board_wanted; do
            case " $board_taken " in *" $board_library "*) continue ;; esac
            [ -e "$3/lib/$board_library" ] || fail "$3/lib/$board_library is missing: napglow's C library is not whole there"
            board_taken="$board_taken $board_library"
            board_next="$board_next $(needed_by "$3/lib/$board_library")"
        done
        board_wanted=$(echo "$board_next" | tr ' ' '\n' | sort -u | grep -v '^$' || true)
    done
    for board_dir in /boot /dev /proc /lib /napglow /work /ezx_user /ezx_user/download /ezx_user/download/appwrite \
        /ezx_user/download/appwrite/setup /tmp; do
        echo "dir $board_dir 0755 0 0"
    done
    echo "nod /dev/console 0600 0 0 c 5 1"
    board_file /init "$1/init" 0755
    for board_program in $PROGRAMS; do
        board_file "/napglow/$board_program" "$2/$board_program" 0755
    done
    for board_library in $board_taken; do
        board_file "/lib/$board_library" "$(readlink -f "$3/lib/$board_library")" 0755
    done
}

board_file() {
    board_link=$(echo "$1" | tr / _)
    ln -sfn "$2" "$board_stage/$board_link"
    echo "file $1 $board_link $3 0 0"
}

pack_board() {
    (cd "$board_stage" && "$1/gen_init_cpio" "$2") >"$3" || fail "gen_init_cpio cannot pack the initramfs"
}

boot_board() {
    booted=0
    timeout "$3" qemu-system-arm -M mainstone -kernel "$1/zImage" -initrd "$2" \
        -append "console=ttyS0 panic=1 quiet" -display none -monitor none -no-reboot \
        -serial "file:$4" -serial "file:$5" -serial "file:$6" || booted=$?
}
