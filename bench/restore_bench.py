#!/usr/bin/env python3
"""Restore mode against the tools a user would reach for, side by side.

    bench/restore_bench.py [BUILD_DIR]              (default: build/host)
    bench/restore_bench.py BUILD_DIR --plain-only   the comparison with a plain restore alone

Writes settings files of 8 KiB, 1 MiB and 64 MiB with the key on the last
line, one of 256 MiB with the key line second, and a 4 GiB sparse file with
the key line first and a hole after it; inside one private mount namespace
(bubblewrap) with each file in turn at the real settings path, times every
command with hyperfine. Prints the median of each, its ratio to napglow's,
and napglow's peak resident memory at every size. The 256 MiB file is read by
napglow, grep -m1 and the two C readers only; the sparse file by napglow,
grep -m1 and the minimal whole-file reader, over fewer runs: a whole-file
reader takes seconds on it. And restore of the 8 KiB file against a plain
program doing the same job (bench/plain_restore.c: the same lines with bare
write(2), the same two calls through the same stand-in library, one read of
the whole file), with standard output /dev/null and a pipe read eagerly, the
two taking turns over several rounds. Figures only: nothing here passes or fails.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SETTINGS = "/ezx_user/download/appwrite/setup/ezx_system.cfg"
KEY = "DiaplyTimeout = "
SIZES = [("8 KiB", 8 << 10), ("1 MiB", 1 << 20), ("64 MiB", 64 << 20)]
KEY_FIRST = ("256 MiB", 256 << 20)
KEY_FIRST_COMMANDS = ("napglow restore", "grep -m1", "streaming C reader", "minimal C reader")
SPARSE = ("4 GiB sparse", 4 << 30)
SPARSE_COMMANDS = ("napglow restore", "grep -m1", "minimal C reader")
VERSUS_PLAIN_ROUNDS = 9
PYTHON_ONE_LINER = (
    "import sys; d = open(sys.argv[1], 'rb').read(); "
    "i = d.find(b'\\n" + KEY + "'); "
    "print(int(d[i + 17:d.index(b'\\n', i + 1)]))"
)


def commands(build):
    return [
        ("napglow restore", [os.path.join(build, "napglow"), "restore"]),
        ("cat", ["cat", SETTINGS]),
        ("grep -m1", ["grep", "-m1", "^" + KEY, SETTINGS]),
        ("awk", ["awk", "-F", "= ", "/^" + KEY + "/ { print $2; exit }", SETTINGS]),
        ("python3", ["python3", "-c", PYTHON_ONE_LINER, SETTINGS]),
        ("minimal C reader", [os.path.join(build, "bench", "minimal_reader"), SETTINGS]),
        ("streaming C reader", [os.path.join(build, "bench", "streaming_reader"), SETTINGS]),
    ]


def write_settings(path, size):
    """Lines like a settings file, then the key line last; exactly size bytes."""
    last = KEY + "30\n"
    line_no = 0
    with open(path, "w") as out:
        written = 0
        while written + len(last) < size:
            line = "Setting%d = %d\n" % (line_no % 10000, line_no)
            line = line[: size - len(last) - written]
            if not line.endswith("\n"):
                line = line[:-1] + "\n"
            out.write(line)
            written += len(line)
            line_no += 1
        out.write(last)


def write_key_first(path, size):
    """A section line, the key line, then lines like a settings file; exactly size bytes."""
    line = ("x" * 63 + "\n").encode()
    with open(path, "wb") as out:
        head = ("[display]\n" + KEY + "30\n").encode()
        out.write(head)
        rest = size - len(head)
        block = line * 16384
        while rest >= len(block):
            out.write(block)
            rest -= len(block)
        out.write(line * (rest // len(line)) + b"\n" * (rest % len(line)))


def write_sparse(path, size):
    """The key line first, then a hole up to size bytes: it reads as NUL bytes."""
    with open(path, "w") as out:
        out.write(KEY + "30\n")
        out.truncate(size)


def quote(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def peak_rss_kib(argv, runs=5):
    """Highest peak resident set of argv over a few runs, as GNU time reports it.

    GNU time, not Python's own wait4: a child forked from Python starts with
    Python's resident pages, and they would count as napglow's."""
    peak = 0
    for _ in range(runs):
        timed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stdout"] + argv,
                               stdout=subprocess.PIPE, check=False, text=True)
        peak = max(peak, int(timed.stdout.strip().splitlines()[-1]))
    return peak


def measure(build, workdir, label, size, names, runs):
    """One row: the medians of the named commands, and napglow's peak memory."""
    export = os.path.join(workdir, "hyperfine-%d.json" % size)
    argv = ["hyperfine", "-N", "-i", "--style", "none", "--export-json", export] + runs
    for name, cmd in commands(build):
        if name in names:
            argv += ["-n", name, quote(cmd)]
    run = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(run.stderr)
    with open(export) as f:
        results = {r["command"]: r["median"] for r in json.load(f)["results"]}
    rss = peak_rss_kib(commands(build)[0][1], runs=5 if runs[0] == "--warmup" else 1)
    return (label, size, results, rss)


def versus_plain(build, workdir):
    """napglow restore and the plain restore on the 8 KiB file, per kind of standard output.

    hyperfine runs one command's runs, then the other's: a machine that drifts
    meanwhile (its clock speed, other work) tilts one round's ratio by 10 %
    or more. So the two take turns in several rounds, each first in every other
    one, and the figures are the medians of the rounds' medians and of their
    ratios, with the ratios' range.
    """
    shutil.copyfile(os.path.join(workdir, "settings-%d" % SIZES[0][1]), SETTINGS)
    print("\n8 KiB settings file: napglow restore against a plain restore (%d rounds)"
          % VERSUS_PLAIN_ROUNDS)
    print("  %-22s  %12s  %12s  %8s  %14s"
          % ("standard output", "napglow ms", "plain ms", "ratio", "ratios"))
    pair = [("napglow", [os.path.join(build, "napglow"), "restore"]),
            ("plain", [os.path.join(build, "bench", "plain_restore")])]
    for output in ("null", "pipe"):
        export = os.path.join(workdir, "plain-%s.json" % output)
        rounds = []
        for turn in range(VERSUS_PLAIN_ROUNDS):
            argv = ["hyperfine", "-N", "-i", "--style", "none", "--output", output,
                    "--warmup", "20", "--min-runs", "200", "--export-json", export]
            for name, command in pair if turn % 2 == 0 else reversed(pair):
                argv += ["-n", name, quote(command)]
            run = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
            if run.returncode != 0:
                sys.exit(run.stderr)
            with open(export) as f:
                rounds.append({r["command"]: r["median"] for r in json.load(f)["results"]})
        ratios = sorted(r["napglow"] / r["plain"] for r in rounds)
        print("  %-22s  %12.3f  %12.3f  %8.3f  %6.3f-%.3f"
              % ("/dev/null" if output == "null" else "a pipe read eagerly",
                 statistics.median(r["napglow"] for r in rounds) * 1e3,
                 statistics.median(r["plain"] for r in rounds) * 1e3,
                 statistics.median(ratios), ratios[0], ratios[-1]))


def inside(build, workdir):
    """Runs in the namespace, where SETTINGS is writable through the bind."""
    rows = []
    everything = [name for name, _ in commands(build)]
    for label, size in SIZES:
        shutil.copyfile(os.path.join(workdir, "settings-%d" % size), SETTINGS)
        rows.append(measure(build, workdir, label, size, everything,
                            ["--warmup", "5", "--min-runs", "60"]))
    label, size = KEY_FIRST
    write_key_first(SETTINGS, size)
    rows.append(measure(build, workdir, label, size, KEY_FIRST_COMMANDS,
                        ["--warmup", "3", "--min-runs", "20"]))
    label, size = SPARSE
    write_sparse(SETTINGS, size)  # written in place: a copy would fill the hole
    rows.append(measure(build, workdir, label, size, SPARSE_COMMANDS, ["--runs", "3"]))
    return rows


def report(rows, names):
    width = max(len(n) for n in names)
    for label, size, results, rss in rows:
        base = results[names[0]]
        where = {SPARSE[0]: "key line first, then a hole",
                 KEY_FIRST[0]: "key on the second line"}.get(label, "key on the last line")
        print("\n%s settings file, %s" % (label, where))
        print("  %-*s  %10s  %14s" % (width, "command", "median ms", "x napglow"))
        for name in names:
            if name in results:
                print("  %-*s  %10.3f  %14.2f"
                      % (width, name, results[name] * 1e3, results[name] / base))
        print("  napglow peak resident memory: %d KiB" % rss)


def targets(rows):
    """The figures the targets speak of, as ratios of medians and differences of peaks."""
    by_label = {label: (size, results, rss) for label, size, results, rss in rows}
    _, small, small_rss = by_label["8 KiB"]
    _, large, large_rss = by_label["64 MiB"]
    _, _, key_first_rss = by_label[KEY_FIRST[0]]
    napglow = large["napglow restore"]
    print("\ntargets (figures, not verdicts):")
    print("  8 KiB:  napglow / cat                = %.2f  (target <= 1.10)"
          % (small["napglow restore"] / small["cat"]))
    print("  64 MiB: napglow / streaming C reader = %.2f  (target <= 1.25)"
          % (napglow / large["streaming C reader"]))
    print("  64 MiB: napglow / grep -m1           = %.2f  (target < 1.00)"
          % (napglow / large["grep -m1"]))
    print("  64 MiB: napglow / minimal C reader   = %.2f" % (napglow / large["minimal C reader"]))
    print("  peak memory, 64 MiB - 8 KiB          = %d KiB  (target <= 512)"
          % (large_rss - small_rss))
    print("  peak memory, 256 MiB - 8 KiB         = %d KiB  (target <= 512)"
          % (key_first_rss - small_rss))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/host")
    if len(sys.argv) > 3 and sys.argv[2] == "--inside":
        if len(sys.argv) < 5:
            rows = inside(build, sys.argv[3])
            report(rows, [name for name, _ in commands(build)])
            targets(rows)
        versus_plain(build, sys.argv[3])
        return
    plain_only = len(sys.argv) > 2 and sys.argv[2] == "--plain-only"
    for tool in ("bwrap", "hyperfine", "python3", "awk", "grep", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("restore_bench: %s is missing (scripts/install-deps installs it)" % tool)
    workdir = tempfile.mkdtemp(prefix="napglow-bench.")
    try:
        setup = os.path.join(workdir, "ezx_user", "download", "appwrite", "setup")
        os.makedirs(setup)
        for _, size in SIZES:
            write_settings(os.path.join(workdir, "settings-%d" % size), size)
        here = os.path.dirname(os.path.abspath(__file__))
        argv = ["bwrap", "--die-with-parent", "--proc", "/proc", "--dev", "/dev",
                "--tmpfs", "/tmp"]
        for d in ("/usr", "/bin", "/lib", "/lib64", "/etc"):
            argv += ["--ro-bind-try", d, d]
        argv += ["--ro-bind", build, build, "--ro-bind", here, here,
                 "--bind", workdir, workdir,
                 "--bind", os.path.join(workdir, "ezx_user"), "/ezx_user",
                 "--setenv", "LD_LIBRARY_PATH", build, "--unsetenv", "EZXPM_LOG",
                 "--setenv", "PATH", "/usr/bin:/bin",
                 "/usr/bin/env", "python3", os.path.join(here, "restore_bench.py"),
                 build, "--inside", workdir] + (["--plain-only"] if plain_only else [])
        subprocess.run(argv, check=True)
    finally:
        shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
