# The harness of the rows about scripts/make-oldabi-root, sourced by them:
# a run of the script against its own ROOT, in its own folder, with fake
# tools before the real ones on PATH that make a run stop where a row asks
# (FAKE_BLOCK: unpack, configure, make, install, smoke) or fail quickly
# (FAKE_BLOCK=fail, in configure), so that a row takes seconds, not a glibc
# build.
#   SCRIPT   scripts/make-oldabi-root
#   ARCHIVE  glibc's 2.3.2 archive, for the rows that need the real sources
#   WORK     this row's folder, made afresh
. "$(dirname "$0")/../script_rows.sh"
# scratch_base, for left_beside: where the script puts its scratch folders.
. "$(dirname "$SCRIPT")/made.sh"

# The fake tools; each notes in $WORK/blocked that it has begun to wait,
# and in $WORK/blocked.pid the process that waits.
make_fakes() {
    fakes=$WORK/fakes
    mkdir -p "$fakes"
    real_gcc=$(command -v arm-linux-gnueabi-gcc)
    real_make=$(command -v make)
    real_tar=$(command -v tar)
    cat >"$fakes/block" <<EOS
#!/bin/sh
echo \$\$ >"$WORK/blocked.pid"
echo "\$1" >"$WORK/blocked"
exec sleep 600
EOS
    cat >"$fakes/arm-linux-gnueabi-gcc" <<EOS
#!/bin/sh
case " \$* " in
*conftest*) [ "\$FAKE_BLOCK" = configure ] && exec "$fakes/block" configure ;;
*hello.c*) [ "\$FAKE_BLOCK" = smoke ] && exec "$fakes/block" smoke ;;
esac
exec "$real_gcc" "\$@"
EOS
    cat >"$fakes/make" <<EOS
#!/bin/sh
case " \$* " in
*" -j"*) [ "\$FAKE_BLOCK" = make ] && exec "$fakes/block" make
         exit 0 ;;
*" install "*)
    for arg; do case \$arg in install_root=*) root=\${arg#install_root=} ;; esac; done
    mkdir -p "\$root/lib" "\$root/usr/include"
    : >"\$root/lib/libc.so.6"
    : >"\$root/usr/include/features.h"
    [ "\$FAKE_BLOCK" = install ] && exec "$fakes/block" install
    exit 0 ;;
esac
exec "$real_make" "\$@"
EOS
    cat >"$fakes/tar" <<EOS
#!/bin/sh
"$real_tar" "\$@" || exit
[ "\$FAKE_BLOCK" = unpack ] && exec "$fakes/block" unpack
exit 0
EOS
    # glibc's configure, run through env, fails at once for FAKE_BLOCK=fail,
    # and is done at once for a row that stops the run after it.
    real_env=$(command -v env)
    cat >"$fakes/env" <<EOS
#!/bin/sh
case "\$FAKE_BLOCK \$*" in
fail*/src/configure*) echo "configure: error: a fake compiler" && exit 1 ;;
make*/src/configure* | install*/src/configure* | smoke*/src/configure*) exit 0 ;;
esac
exec "$real_env" "\$@"
EOS
    chmod +x "$fakes"/*
}

# Starts the script as a terminal starts a command: in a process group of
# its own, SIGINT not ignored (a command started with & has it ignored, and
# a shell cannot trap a signal it was started with ignored):
# make-oldabi-root SOURCE ROOT; its pid, and its group's, in $run.
start_script() {
    rm -f "$WORK/blocked" "$WORK/blocked.pid"
    PATH=$WORK/fakes:$PATH FAKE_BLOCK=${FAKE_BLOCK:-} setsid env --default-signal=INT \
        "$SCRIPT" "$1" "$2" >"$WORK/log" 2>&1 &
    run=$!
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

