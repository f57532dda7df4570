# The harness of the rows about scripts/test-all, sourced by them: a
# checkout of its own (test-all, its helpers, the root check), with fakes
# for what it runs: a cmake that notes each workflow it is asked for, with
# the root, glibc's archive and the kernel it is given (and waits in it,
# with helpers of its own, where FAKE_WAIT says), and runs scripts as the
# real one, and
# a make-oldabi-root that notes its arguments and makes a whole root of
# empty files, and a make-arm-kernel that notes its arguments.
#   PROJECT  the real checkout
#   WORK     this row's folder, made afresh
. "$PROJECT/tests/script_rows.sh"

# The files a whole root holds, from the project's own list.
root_files() {
    sed -n '/^set(napglow_oldabi_root_files/,/)$/p' "$PROJECT/cmake/oldabi-root.cmake" |
        tr ' ' '\n' | grep '/'  | tr -d ')'
}

# A root of empty files at $1, whole but for the file $2, when given.
make_root() {
    for file in $(root_files); do
        [ "$file" = "${2:-}" ] && continue
        mkdir -p "$1/$(dirname "$file")"
        : >"$1/$file"
    done
}

make_checkout() {
    checkout=$WORK/checkout
    rm -rf "$WORK"
    mkdir -p "$checkout/scripts" "$checkout/cmake" "$WORK/fakes"
    cp "$PROJECT/scripts/test-all" "$PROJECT/scripts/steps.sh" "$checkout/scripts/"
    # The project's run_whole, when built, with its source's time and its own:
    # kept here where the project's is newer than its source, built afresh
    # where not.
    cp -p "$PROJECT/scripts/run_whole.cpp" "$checkout/scripts/"
    if [ -x "$PROJECT/build/.steps/run_whole" ]; then
        mkdir -p "$checkout/build/.steps"
        cp -p "$PROJECT/build/.steps/run_whole" "$checkout/build/.steps/"
    fi
    cp "$PROJECT/cmake/oldabi-root.cmake" "$checkout/cmake/"
    cp "$PROJECT/scripts/summary.awk" "$checkout/scripts/"
    # A repository of its own, cloned from nowhere: no origin to look beside.
    git init -q "$checkout"
    real_cmake=$(command -v cmake)
    cat >"$WORK/fakes/cmake" <<EOS
#!/bin/sh
if [ "\$1" = --workflow ]; then
    echo "\$3 \${NAPGLOW_OLDABI_SYSROOT:-no root}" >>"$WORK/workflows"
    echo "\$3 \${NAPGLOW_GLIBC_ARCHIVE:-no archive}" >>"$WORK/archives"
    echo "\$3 \${NAPGLOW_ARM_KERNEL:-no kernel}" >>"$WORK/kernels"
    echo \$\$ >>"$WORK/preset.pids"
    # Stopped by Ctrl-C, it ends as ctest does then: an exit of its own.
    trap 'exit 8' INT
    # FAKE_WAIT (all, or the presets that do): it waits, with helpers of
    # its own as tests have them: one in a session of its own, one whose
    # parent is gone, one that shrugs off a stop and would print a line 3 s
    # later; each notes its pid.
    # FAKE_RESULTS: its tests' JUnit file, as CTest writes it; host has a
    # failed test and a skipped one, and its workflow fails.
    if [ -n "\${FAKE_RESULTS:-}" ]; then
        mkdir -p "build/\$3/Testing"
        sed "s/PRESET/\$3/g" "$WORK/fakes/junit-\$([ "\$3" = host ] && echo host || echo other).xml" \
            >"build/\$3/Testing/junit.xml"
        [ "\$3" != host ] || exit 8
    fi
    if [ "\${FAKE_WAIT:-}" = all ] || case " \${FAKE_WAIT:-} " in *" \$3 "*) true ;; *) false ;; esac; then
        # Named by a variable, as a path with a blank cannot be in nested quotes.
        export PIDS="$WORK/preset.pids"
        setsid sh -c 'echo \$\$ >>"\$PIDS"; exec sleep 600' &
        sh -c 'sh -c "echo \\\$\\\$ >>\\"\\\$PIDS\\"; exec sleep 600" &'
        sh -c 'trap "" INT TERM HUP; echo \$\$ >>"\$PIDS"; sleep 3; echo "a line after the stop"' &
        sleep 600 & echo \$! >>"\$PIDS"
        wait
    fi
    exit 0
fi
exec "$real_cmake" "\$@"
EOS
    cat >"$checkout/scripts/make-oldabi-root" <<EOS
#!/bin/sh
echo "\$*" >>"$WORK/made"
PROJECT="$PROJECT"
. "$PROJECT/tests/test_all/harness.sh"
make_root "\$2"
EOS
    cat >"$checkout/scripts/make-arm-kernel" <<EOS
#!/bin/sh
echo "\$*" >>"$WORK/kernel-made"
EOS
    cat >"$WORK/fakes/junit-host.xml" <<'EOS'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="PRESET" tests="3" failures="1" disabled="0" skipped="1">
	<testcase name="Rows/Passes  # GetParam() = Passes" classname="x" time="0.1" status="run">
		<system-out>[  PASSED  ] 1 test.
</system-out>
	</testcase>
	<testcase name="Rows/IsSkipped" classname="x" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>tests/e2e/table.h:1: Skipped
the machine has no &apos;thing&apos; it needs
[  SKIPPED ] Rows/IsSkipped (1 ms)
</system-out>
	</testcase>
	<testcase name="Rows/Fails" classname="x" time="0.1" status="fail">
		<failure message=""/>
		<system-out>[  FAILED  ] Rows/Fails</system-out>
	</testcase>
</testsuite>
EOS
    cat >"$WORK/fakes/junit-other.xml" <<'EOS'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="PRESET" tests="1" failures="0" disabled="0" skipped="0">
	<testcase name="Rows/Passes" classname="x" time="0.1" status="run">
		<system-out></system-out>
	</testcase>
</testsuite>
EOS
    chmod +x "$WORK/fakes/cmake" "$checkout/scripts/make-oldabi-root" "$checkout/scripts/make-arm-kernel"
}

# Starts the checkout's test-all with the fakes, as a terminal starts a
# command: in a process group of its own, SIGINT not ignored (and the
# signal TEST_ALL_IGNORES names ignored, as nohup ignores SIGHUP); its pid,
# and its group's, in $run, its output in $WORK/out.
start_test_all() {
    rm -f "$WORK/workflows" "$WORK/archives" "$WORK/kernels" "$WORK/kernel-made" "$WORK/preset.pids"
    PATH=$WORK/fakes:$PATH setsid sh -c 'cd "$1" && exec env --default-signal=INT $2 scripts/test-all' \
        sh "$checkout" "${TEST_ALL_IGNORES:+--ignore-signal=$TEST_ALL_IGNORES}" >"$WORK/out" 2>&1 &
    run=$!
}

# Runs it to its end; its status in $status.
run_test_all() {
    start_test_all
    status=0
    wait "$run" || status=$?
}
