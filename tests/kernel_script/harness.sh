# The harness of the rows about scripts/make-arm-kernel, sourced by them: a
# run of the script against its own KERNEL, in its own folder, with fake
# tools before the real ones on PATH, so that a row takes seconds, not a
# kernel build: a make that configures and "builds" at once, a
# qemu-system-arm whose board says what a real boot's init says, and each
# of them, or tar, waits where a row asks (FAKE_BLOCK: unpack, configure,
# make, smoke) or fails (FAKE_BLOCK=fail, in configure). Its sources are a
# small tree of its own that says it is Linux 6.1.
#   SCRIPT   scripts/make-arm-kernel
#   WORK     this row's folder, made afresh
. "$(dirname "$0")/../script_rows.sh"
# scratch_base, for left_beside: where the script puts its scratch folders.
. "$(dirname "$SCRIPT")/made.sh"

# The fake tools; each notes in $WORK/blocked that it has begun to wait,
# and in $WORK/blocked.pid the process that waits.
make_fakes() {
    fakes=$WORK/fakes
    mkdir -p "$fakes"
    real_tar=$(command -v tar)
    cat >"$fakes/block" <<EOS
#!/bin/sh
echo \$\$ >"$WORK/blocked.pid"
echo "\$1" >"$WORK/blocked"
exec sleep 600
EOS
    cat >"$fakes/tar" <<EOS
#!/bin/sh
"$real_tar" "\$@" || exit
[ "\$FAKE_BLOCK" = unpack ] && exec "$fakes/block" unpack
exit 0
EOS
    # make -s -C SRC O=OUT ... TARGET: the kernel's configuration and build.
    cat >"$fakes/make" <<EOS
#!/bin/sh
for arg; do case \$arg in O=*) out=\${arg#O=} ;; esac; done
echo "\$*" >>"$WORK/made"
case " \$* " in
*" allnoconfig "*)
    [ "\$FAKE_BLOCK" = fail ] && { echo "make: *** a fake configuration error"; exit 2; }
    [ "\$FAKE_BLOCK" = configure ] && exec "$fakes/block" configure
    : >"\$out/.config" ;;
*" olddefconfig "*) ;;
*" zImage "*)
    [ "\$FAKE_BLOCK" = make ] && exec "$fakes/block" make
    mkdir -p "\$out/arch/arm/boot" "\$out/usr"
    echo "a fake zImage" >"\$out/arch/arm/boot/zImage"
    printf '#!/bin/sh\necho "a fake initramfs of \$1"\n' >"\$out/usr/gen_init_cpio"
    chmod +x "\$out/usr/gen_init_cpio" ;;
esac
EOS
    # The board's first serial port is the console file the script reads.
    cat >"$fakes/qemu-system-arm" <<EOS
#!/bin/sh
echo "\$*" >>"$WORK/booted"
[ "\$FAKE_BLOCK" = smoke ] && exec "$fakes/block" smoke
for arg; do case \$arg in file:*) console=\${arg#file:} ;; esac; done
echo "init of Linux \${FAKE_RELEASE:-6.1.0} on \${FAKE_MACHINE:-armv5tel}" >"\$console"
EOS
    chmod +x "$fakes"/*
}

# A tree of Linux's sources as an archive, which says it is VERSION
# (6.1 by default), with a merge_config.sh that appends the fragment's
# settings to the configuration, or, given "drop", all of them but the
# last, as Kconfig drops a line whose dependencies are missing; like the
# real one, it cannot take a path with a blank. Its path.
make_source() {
    version=${1:-6.1}
    tree=$WORK/tree/linux-source-$version
    mkdir -p "$tree/scripts/kconfig"
    printf 'VERSION = %s\nPATCHLEVEL = %s\nSUBLEVEL = 0\n' "${version%.*}" "${version#*.}" >"$tree/Makefile"
    cat >"$tree/scripts/kconfig/merge_config.sh" <<'EOS'
#!/bin/sh
for arg; do
    case $arg in *" "*) echo "The merge file '${arg%% *}' does not exist.  Exit." && exit 1 ;; esac
done
EOS
    if [ "${2:-}" = drop ]; then
        echo 'grep -E "^(CONFIG_|# CONFIG_)" "$5" | sed "\$d" >>"$4"' >>"$tree/scripts/kconfig/merge_config.sh"
    else
        echo 'grep -E "^(CONFIG_|# CONFIG_)" "$5" >>"$4"' >>"$tree/scripts/kconfig/merge_config.sh"
    fi
    chmod +x "$tree/scripts/kconfig/merge_config.sh"
    "$real_tar" -C "$WORK/tree" -cJf "$WORK/linux-$version${2:+-$2}.tar.xz" "linux-source-$version"
    rm -rf "$WORK/tree"
    echo "$WORK/linux-$version${2:+-$2}.tar.xz"
}

# Starts the script as a terminal starts a command: in a process group of
# its own, SIGINT not ignored: make-arm-kernel SOURCE KERNEL; its pid, and
# its group's, in $run.
start_script() {
    rm -f "$WORK/blocked" "$WORK/blocked.pid" "$WORK/made" "$WORK/booted"
    PATH=$WORK/fakes:$PATH FAKE_BLOCK=${FAKE_BLOCK:-} setsid env --default-signal=INT \
        "$SCRIPT" "$1" "$2" >"$WORK/log" 2>&1 &
    run=$!
}

# Runs the script to its end; its status in $status.
run_script() {
    start_script "$1" "$2"
    wait_for_end 60
}

# Waits until a fake tool blocks, or the run ends, for at most a minute.
wait_for_block() {
    for _ in $(seq 600); do
        [ -f "$WORK/blocked" ] && return 0
        kill -0 "$run" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

