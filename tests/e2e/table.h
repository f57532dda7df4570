/*
 * The end-to-end table: each row a run of napglow, what stands at the
 * settings path, how standard output is wired, and what the run must show;
 * the rows stand in the files of this folder, by behaviour.
 */
#ifndef NAPGLOW_TESTS_E2E_TABLE_H
#define NAPGLOW_TESTS_E2E_TABLE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e
{

struct EndToEndCase {
    std::string name;
    std::vector<std::string> args;
    Fixture settings;
    std::string transcript; /* the calls alone, for an output of its own */
    int exitStatus;         /* as the parent sees it: the low 8 bits */
    Output output = SharedWithCalls;
    unsigned long addressLimit = 0;     /* RLIMIT_AS for napglow, when not 0 */
    bool boundedLikeASmallFile = false; /* peak resident size as for an 8 KiB file */
    double maxSeconds = 0;    /* a bound on the run's time beyond an 8 KiB run's, when not 0 */
    double stopSeconds = 0;   /* napglow is stopped this long once it waits on output, when not 0 */
    std::string lines = "";   /* what an output of its own that keeps lines must have taken */
    int callMilliseconds = 0; /* each platform call takes this long, when not 0 */
    std::string wait = "";    /* how the stand-in waits in a call, when not empty */
    int replyMilliseconds = 0; /* its server replies after this long, when not 0 */
    StartedWith startedWith = PlainSignals;
    std::string print = "";       /* how the stand-in prints in a call, when not empty */
    std::string ring = "";        /* the SIGALRM it arms in its first call, when not empty */
    int ringMilliseconds = 0;     /* how long after that call it rings, or its meanwhile comes */
    std::string meanwhile = "";   /* what it sets going in its first call, when not empty */
    bool noQueuedSignals = false; /* napglow starts at its limit of queued signals */
    /* The row expects the plain program's record and status, run beside napglow. */
    bool expectsPlain = false;
    /*
     * The stand-in's ring needs POSIX timers or threads: on LinuxThreads,
     * whose outcome differs, the row expects what the plain program gets.
     */
    bool needsThreads = false;
    double minSeconds = 0;       /* what the platform calls' own waits take at least */
    bool stdoutNamed = true;     /* the record names descriptor 1 at each call */
    bool withoutWriter = false;  /* napglow cannot start its writer */
    bool jobControlStop = false; /* the stop is a terminal's Ctrl-Z, continued as by fg */
    const char *notUnderMemcheck = nullptr; /* why the row cannot run under valgrind, if so */
    bool meanwhileAtLoad = false; /* the stand-in sets its meanwhile going as it is loaded */
    int fgMilliseconds = 0;       /* a BackgroundTerminal's job comes to the foreground then */
};

/*
 * Once continued after a stop, a run whose output budget ran out meanwhile
 * ends within this many seconds, beyond the time of an 8 KiB run beside it
 * (the rest of the run, on a machine as busy).
 */
const double afterContinue = 0.3;

/* The largest fixture that the ARM kernel's board, with 64 MiB of memory, is given. */
const std::size_t boardFixtureBytes = 4 * MiB;

const std::string key30 = "DiaplyTimeout = 30\n";
/* A restore's lines after its first for a stored 30, and all of them. */
const std::string settingUpLines30 = "Setting up LcdSleepTime to 30 ...\n" + banner;
const std::string restoreLines30 = firstRestoreLine + settingUpLines30;
const Fixture stored30 = file("[display]\n" + key30);

class NapglowEndToEnd : public NapglowRun, public ::testing::WithParamInterface<EndToEndCase>
{
  protected:
    void SetUp() override
    {
        const EndToEndCase &c = GetParam();
        withoutWriter = c.withoutWriter;
        NapglowRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const bool qemu = launcher == QemuUser;
        if (c.addressLimit != 0 && (qemu || underMemcheck || sanitized))
            GTEST_SKIP() << "qemu-arm, valgrind and AddressSanitizer reserve more address space "
                            "than the limit";
        if (c.output == ClosedWithoutDevNull && qemu)
            GTEST_SKIP() << "qemu-arm finds the machine's /dev/null behind the fixture's root";
        if (c.output == ClosedTwoDescriptors && (qemu || underMemcheck))
            GTEST_SKIP() << "qemu-arm and valgrind hold descriptors of their own";
        if (c.output == ClosedTwoDescriptors && sanitized)
            GTEST_SKIP() << "AddressSanitizer's start loops on dup without a free descriptor";
        if (c.needsThreads && qemu && linuxThreads)
            GTEST_SKIP() << "qemu-arm refuses the clone of LinuxThreads, the threads of the stock "
                            "phones' glibc 2.3.2: the row runs on the ARM kernel";
        if (c.notUnderMemcheck != nullptr && underMemcheck)
            GTEST_SKIP() << c.notUnderMemcheck;
        if (launcher == ArmKernel && c.settings.fillerBytes > boardFixtureBytes)
            GTEST_SKIP() << "the board's 64 MiB of memory cannot hold the fixture: the row runs "
                            "under qemu-arm";
    }
};

void PrintTo(const EndToEndCase &c, std::ostream *os);
/* A row's test is named for its row. */
std::string caseName(const ::testing::TestParamInfo<EndToEndCase> &info);

} // namespace e2e

#endif
