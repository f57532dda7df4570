/*
 * The end-to-end harness: how a run of napglow is set up, launched and
 * observed; the tables that say what each run must show are in the other
 * files of this folder.
 *
 * End-to-end: the built napglow, unmodified, run against fixture settings
 * files at the real absolute path. Nothing is created under / of the test
 * machine: each run gets a throwaway root holding the fixture at
 * root/ezx_user/..., and the launcher makes that root's tree the one napglow
 * sees:
 *   - a host napglow runs in a private mount namespace made by bubblewrap,
 *     with root/ezx_user bound over /ezx_user;
 *   - an ARM napglow (NAPGLOW_QEMU_SYSROOT set to the target's C library
 *     root) runs under qemu-arm -L root, which looks every absolute path up
 *     under root first; root/lib leads to the target's libraries;
 *   - on an ARM kernel (the runner itself built for ARM and booted with it,
 *     tests/arm_kernel/), an ARM napglow runs natively in a mount namespace
 *     that the project's own launcher makes, with root/ezx_user bound over
 *     /ezx_user, as bubblewrap's.
 *
 * Standard output and the stand-in's record of platform calls go to one
 * file opened for appending, so the transcript shows each call among the
 * lines, in the order they happened.
 */
#ifndef NAPGLOW_TESTS_E2E_HARNESS_H
#define NAPGLOW_TESTS_E2E_HARNESS_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

namespace e2e
{

const char settingsDir[] = "/ezx_user/download/appwrite/setup";
const char settingsFile[] = "/ezx_system.cfg";
const std::size_t MiB = 1024 * 1024;

enum FixtureKind { NoFile, File, Directory, Symlink, Fifo, Socket };
enum Filler { NoFiller, ShortLines, OneLongLine, NulBytes, RandomBytes };

/*
 * What stands at the settings path: a file is its filler, then its text (or
 * its text first, then the filler), then a hole of holeBytes (a sparse file:
 * the hole reads as NUL bytes and takes no disk).
 */
struct Fixture {
    FixtureKind kind;
    std::string text; /* a symlink's target */
    Filler filler;
    std::size_t fillerBytes;
    off_t holeBytes = 0;
    bool textFirst = false;
};

const Fixture noFile = {NoFile, "", NoFiller, 0};
const Fixture directory = {Directory, "", NoFiller, 0};
const Fixture fifo = {Fifo, "", NoFiller, 0};
const Fixture unixSocket = {Socket, "", NoFiller, 0};
const off_t GiB = off_t(1) << 30;

Fixture sparseFile(const std::string &text, off_t holeBytes);
Fixture file(const std::string &text);
Fixture filledFile(Filler filler, std::size_t bytes, const std::string &text);
Fixture fileThenFiller(const std::string &text, Filler filler, std::size_t bytes);
Fixture symlinkTo(const std::string &target);

/*
 * Where napglow's standard output goes. Into a file shared with the record
 * of platform calls, normally; the others are outputs that fail or are
 * missing, and for them the record goes to a file of its own and says what
 * descriptor 1 was at each call.
 */
enum Output {
    SharedWithCalls,
    PipeWithoutReader,
    StalledPipe,
    PipeWithRoomForALine, /* never read, full but for the first line of a restore of 30 */
    ContestedPipe,        /* full; another writer takes each page that its slow reader frees */
    NonBlockingPipe,      /* full, set non-blocking, read eagerly into the run's file after 0.2 s */
    SlowSocket,           /* full, with the smallest send buffer, drained every 0.9 s */
    ShutSocket,           /* shut for writing: a write raises SIGPIPE */
    Closed,
    InputAndOutputClosed,
    AllClosed,
    ClosedWithoutDevNull, /* in a namespace whose /dev has no null */
    ClosedTwoDescriptors, /* and napglow may hold two descriptors (RLIMIT_NOFILE) */
    DevFull,
    DevNull, /* as a start-up script gives it: napglow writes it without a writer */
    PastFileSizeLimit,
    ReadPipe,        /* read eagerly into the run's file */
    ReadTerminal,    /* a terminal in raw mode, read eagerly into the run's file */
    StalledTerminal, /* a terminal full to the brim, never read */
    /* full but for the first line of a restore of 30; read into the run's file from 0.5 s
       after the first platform call on */
    PipeReadAfterTheFirstCall,
    NonBlockingPipeReadAfterTheFirstCall, /* the same, set non-blocking */
    PipeReaderLeavesAfterALine,           /* its reader takes the first line, then goes */
    /*
     * napglow a background job on its controlling terminal, set to tostop,
     * as after "napglow 30 &" in a shell; read eagerly into the run's file;
     * the job is brought to the foreground (fg) after the launch's
     * fgMilliseconds
     */
    BackgroundTerminal
};

const std::string banner =
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";
const std::string usage = "napglow timeout\n" + banner;
/* The first line of a restore of 30. */
const std::string firstRestoreLine = "Restore mode, readed value 30\n";
const std::string restoreFailed =
    "Restore mode, readed value -1\nRead config file error, do nothing!\n";

/*
 * What the stand-in finds of the signals and the interval timer at a call,
 * when napglow was started as the harness starts it: all as a plain program
 * has them.
 */
const std::string plainState =
    "timer off, SIGALRM default, SIGPIPE default, SIGXFSZ default, blocked none, pending none";
/* How the stand-in's record of a call begins. */
const char platformCallName[] = "PM_setupLcdSleepTime(";
/*
 * The stand-in's record of a call: outcome is what its wait came to, state
 * what it found, and stdoutKind, when not empty, what descriptor 1 was.
 */
std::string platformCall(int timeout, const std::string &outcome = "",
                         const std::string &state = plainState, const std::string &stdoutKind = "");
/* The lines and the call of the common end of both modes. */
std::string settingUp(int timeout);
std::string paramMode(int timeout);
std::string restoreMode(int timeout);
/* A call's record when the stand-in also names what descriptor 1 is. */
std::string callWithStdout(int timeout, const std::string &stdoutKind);
/* What descriptor 1 is once standard output has refused one of napglow's writes. */
const std::string refusedOutput = "/dev/null";
/* The two calls of a restore, as such records. */
std::string restoreCalls(int timeout, const std::string &stdoutKind);

/* The output file is filled to the file size limit before the run. */
const std::size_t fileSizeLimit = 64 * 1024;

/*
 * The signals napglow is started with: as a plain program is; with SIGALRM
 * blocked and SIGPIPE ignored; with SIGALRM ignored; or with SIGALRM blocked.
 */
enum StartedWith { PlainSignals, AlarmBlockedPipeIgnored, AlarmIgnored, AlarmBlocked };

/* How napglow is started, beyond its command line. */
struct Launch {
    std::string out; /* standard output, when it goes to a file */
    std::string err;
    std::string callLog;
    std::string memcheckLog; /* opened as memcheckLogFd, when not empty */
    Output output = SharedWithCalls;
    unsigned long addressLimit = 0; /* RLIMIT_AS, when not 0 */
    double stopFor = 0; /* seconds the run is stopped once it waits on its output, when not 0 */
    /* The stop is a terminal's Ctrl-Z (SIGTSTP to the group), not SIGSTOP; fg continues it. */
    bool jobControlStop = false;
    int callMilliseconds = 0;  /* each platform call takes this long, when not 0 */
    std::string wait;          /* how the stand-in waits in a call (EZXPM_WAIT), when not empty */
    int replyMilliseconds = 0; /* its server replies after this long, when not 0 */
    StartedWith startedWith = PlainSignals;
    std::string print; /* how the stand-in prints in a call (EZXPM_PRINT), when not empty */
    std::string ring;  /* the SIGALRM it arms in its first call (EZXPM_RING), when not empty */
    int ringMilliseconds = 0;     /* how long after that call it rings, or its meanwhile comes */
    std::string meanwhile;        /* what it sets going then (EZXPM_MEANWHILE), when not empty */
    bool noQueuedSignals = false; /* napglow starts at its limit of queued signals */
    bool stdoutNamed = true; /* an output of its own: the record names descriptor 1 at each call */
    bool meanwhileAtLoad = false; /* the stand-in sets its meanwhile going as it is loaded */
    int fgMilliseconds = 0;       /* a BackgroundTerminal's job is brought to the foreground then */
};

/* What a run came to. */
struct Outcome {
    int status;      /* exit status, endedBy + the signal that ended it, or timedOut */
    long peakRssKiB; /* the largest resident size among the processes of the run */
    double seconds;  /* wall time from start to end */
    double secondsAfterContinue = -1; /* from the end of a stop to the end, when stopped */
    bool seenStopped = false;         /* a process of the tool's was seen stopped by it */
    double cpuSeconds = 0;            /* the processor time of the run's processes */
    long wakeups = 0;                 /* how often they waited and woke (voluntary switches) */
};

const int timedOut = 2000;
/* A status of endedBy + N: signal N ended the run. */
const int endedBy = 1000;
/* Far beyond any case's need, even under valgrind; a run that takes longer hangs. */
const int runSeconds = 60;

/* Wall time since start, from the monotonic clock. */
double secondsSince(const struct timespec &start);

/*
 * Runs argv in a process group of its own, with stdin from /dev/null,
 * stdout as the launch says and stderr to err, no other open file; stops
 * and continues the group when the launch says. A run that has not ended
 * after a minute is killed, group and all; so is whatever is left of its
 * group when it ends.
 */
Outcome runToFiles(const std::vector<std::string> &argv, const Launch &launch);

/*
 * Sets up standard output in a run's process as the launch says, with the
 * processes its other end needs (standard_outputs.cpp); false on failure.
 */
bool redirectOutput(const Launch &launch);

/*
 * For a BackgroundTerminal: the run's process becomes a shell, the leader of
 * a session whose controlling terminal is the one standard output will be,
 * and returns in a child of its own, a job of that shell in a process group
 * of its own, in the background (false on failure). The shell brings the
 * job to the foreground when the launch says, as fg does, and ends with the
 * job's status; it never returns.
 */
bool becomeABackgroundJob(const Launch &launch);

/* Makes what the fixture says at path; false on failure. */
bool writeFixture(const Fixture &fixture, const std::string &path);
std::string readFile(const std::string &path);
/* The lines of text, and a mark for a last line without a line feed. */
std::vector<std::string> linesOf(const std::string &text);
/*
 * The stand-in's record with what it names as descriptor 1 made the same for
 * every launcher: the run's own file out becomes "file", a pipe "pipe", a
 * terminal "terminal".
 */
std::string withStdoutKinds(const std::string &record, const std::string &out);
/* Files that memcheck saw open at exit and that napglow itself opened. */
std::vector<std::string> leakedFiles(const std::string &log);
/* Whether argv, run with its output thrown away, succeeds. */
bool runsQuietly(const std::vector<std::string> &argv);

/* Where napglow runs, as the environment says (see NapglowRun). */
enum Launcher { Bubblewrap, QemuUser, ArmKernel };

/*
 * Starts the napglow under test in a throwaway root of its own. The
 * environment says what is under test and how it is started:
 *   NAPGLOW_BINARY        the napglow to run (required); the plain program
 *                         (napglow_plain) stands beside it
 *   NAPGLOW_QEMU_SYSROOT  an ARM napglow: run it under qemu-arm with the
 *                         target's C library from here
 *   NAPGLOW_NAMESPACE_LAUNCHER
 *                         on the ARM kernel: run napglow through this
 *                         launcher (tests/arm_kernel/in_namespace.cpp)
 *   NAPGLOW_LINUXTHREADS  napglow's C library runs its threads on
 *                         LinuxThreads (glibc 2.3.2), each a process
 *   NAPGLOW_MEMCHECK      run napglow under valgrind's memcheck
 *   NAPGLOW_SANITIZED     napglow is built with AddressSanitizer
 */
class NapglowRun : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    /* A run's root: its io folder, the settings folder, and lib for qemu-arm. */
    bool makeRunRoot(const std::string &in) const;
    /* Why napglow cannot be started here, or nullptr. */
    const char *launcherMissing() const;
    /*
     * The command line that runs napglow with args in this launcher, in a
     * run's root; on a clock clockShiftSeconds from the machine's, when not
     * 0, and without a writer when withoutWriter; with no /dev/null unless
     * devNull; with at most descriptors open, when not 0.
     */
    std::vector<std::string> command(const std::vector<std::string> &args, bool devNull = true,
                                     const std::string &runRoot = "", int descriptors = 0) const;
    /*
     * What of a transcript a run shows in this launcher: all of it; or,
     * where napglow has no writer (qemu-arm refuses the clone() that starts
     * one, or the row keeps it from starting one), the platform calls
     * alone, as napglow then drops its lines.
     */
    std::string asSeenHere(const std::string &transcript) const;
    /* The same for the plain program (tests/plain_output.cpp), never under valgrind. */
    std::vector<std::string> plainCommand(const std::vector<std::string> &args,
                                          const std::string &runRoot, int descriptors) const;
    /* A launch whose output and calls go to one fresh file in the io folder of a run's root. */
    Launch sharedLaunch(const std::string &runRoot = "") const;
    /*
     * A run of napglow restore on an 8 KiB settings file in this launcher,
     * in a root of its own, what a row's peak resident size and time are
     * measured against; its status is 30 when it succeeded. It is made beside
     * the row's own run: a child counts the pages it shares with this
     * process before it starts napglow, so both must start from the same.
     */
    Outcome smallFileRun();

    std::vector<std::string> napglowVariables() const;
    std::vector<std::string> commandFor(const std::string &program,
                                        const std::vector<std::string> &args, bool devNull,
                                        const std::string &runRoot, int descriptors,
                                        bool memcheck) const;

    std::string tool;
    std::string root;
    std::string settingsPath;
    Launcher launcher = Bubblewrap;
    const char *sysroot = nullptr;
    const char *namespaceLauncher = nullptr;
    bool linuxThreads = false;
    bool underMemcheck = false;
    bool sanitized = false;
    long clockShiftSeconds = 0;
    bool withoutWriter = false; /* napglow cannot start its writer (no_writer.cpp) */
};

} // namespace e2e

#endif
