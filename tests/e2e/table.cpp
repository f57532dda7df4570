#include "table.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <ostream>
#include <thread>

namespace e2e
{

// googletest finds this through the namespace of its argument, so it must stay in e2e beside the
// row type.
void PrintTo(const EndToEndCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<EndToEndCase> &info)
{
    return info.param.name;
}

/*
 * What a run may take beyond a run on an 8 KiB file: noise (AddressSanitizer
 * alone adds 3.5 MiB when a read fills the window), never a file's worth.
 */
const long peakSlackKiB = 8192;

/*
 * A run bounded beyond an 8 KiB run takes that run's time twice: what a busy
 * machine adds to a run it adds to the 8 KiB run beside it, and a run's time
 * on such a machine varies by about as much again.
 */
const double machinePaces = 2;

/*
 * On the emulated board, a run now and then takes most of a second more
 * than it takes otherwise, while the runs beside it take no longer (2 of
 * 455 runs of time-bounded rows there beside six busy workers on 4 cores;
 * none of 164 on this machine's kernel). A row over its bounds there is run
 * again, up to boardRuns in all, unless its run never ended: a fault that
 * costs time costs it in every run. So is a stop row never stopped, on any
 * launcher.
 */
const int boardRuns = 3;

/* The longest a run may take, beside an 8 KiB run that took small's time. */
double secondsAllowed(const EndToEndCase &c, const Outcome &small)
{
    return machinePaces * small.seconds + c.maxSeconds;
}

/* The same from the end of the row's stop to the end of the run. */
double secondsAllowedAfterContinue(const Outcome &small)
{
    return afterContinue + small.seconds;
}

/*
 * A row stopped while its output stalls ends soon after it is continued:
 * its budget ran out meanwhile. A job-control row's output takes its lines
 * on its own time, and the row bounds the whole run.
 */
bool endsSoonAfterContinue(const EndToEndCase &c)
{
    return c.stopSeconds != 0 && !c.jobControlStop;
}

bool overItsBounds(const EndToEndCase &c, const Outcome &run, const Outcome &small)
{
    return (c.maxSeconds != 0 && run.seconds > secondsAllowed(c, small)) ||
           (endsSoonAfterContinue(c) &&
            run.secondsAfterContinue > secondsAllowedAfterContinue(small));
}

/*
 * A writer that waits half a second for room in a full output opened
 * non-blocking sleeps in poll() meanwhile: its processor time and its
 * wakeups are an 8 KiB run's, but for a margin (26 more wakeups were seen
 * in a sound run) below what a wait that
 * looks every 10 ms (50 wakeups) or spins (the half second) costs.
 */
const double spinningCpuSeconds = 0.1;
const long spinningWakeups = 40;

bool waitsForRoom(const EndToEndCase &c)
{
    return c.output == NonBlockingPipeReadAfterTheFirstCall;
}

/* Sets a row's launch up, its run's files in the run root in; false on failure. */
bool prepareRowLaunch(const EndToEndCase &c, const std::string &in, Launch *launch)
{
    launch->output = c.output;
    launch->addressLimit = c.addressLimit;
    launch->stopFor = c.stopSeconds;
    launch->jobControlStop = c.jobControlStop;
    launch->meanwhileAtLoad = c.meanwhileAtLoad;
    launch->fgMilliseconds = c.fgMilliseconds;
    launch->callMilliseconds = c.callMilliseconds;
    launch->wait = c.wait;
    launch->replyMilliseconds = c.replyMilliseconds;
    launch->startedWith = c.startedWith;
    launch->print = c.print;
    launch->ring = c.ring;
    launch->ringMilliseconds = c.ringMilliseconds;
    launch->meanwhile = c.meanwhile;
    launch->noQueuedSignals = c.noQueuedSignals;
    launch->stdoutNamed = c.stdoutNamed;
    if (c.output != SharedWithCalls)
        launch->callLog = in + "/io/calls";
    if (c.output != PastFileSizeLimit)
        return true;
    std::ofstream full(launch->out, std::ios::binary);
    return static_cast<bool>(full << std::string(fileSizeLimit, 'x'));
}

/*
 * The lines of a record in which the stand-in says that it could not do
 * what the row asked of it (a thread, a timer, a helper): such a row shows
 * nothing, wherever it expects, the plain program's outcome too.
 */
std::vector<std::string> incapable(const std::vector<std::string> &transcript)
{
    std::vector<std::string> lines;
    for (const std::string &line : transcript) {
        if (line.find(" could not ") != std::string::npos ||
            line.find(" unknown ") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

/* What a run of a row showed: its transcript, its standard output's lines, its status. */
struct Shown {
    std::vector<std::string> transcript;
    std::vector<std::string> lines;
    int status;
};

Shown shownBy(const EndToEndCase &c, const Launch &launch, const Outcome &run, Launcher launcher)
{
    const std::string transcript = c.output == SharedWithCalls
                                       ? readFile(launch.out)
                                       : withStdoutKinds(readFile(launch.callLog), launch.out);
    /* bubblewrap passes on a run that a signal ended as 128 and the signal. */
    const bool endedBySignal = c.exitStatus > endedBy && c.exitStatus < timedOut;
    const int asBubblewrapSaysIt = c.exitStatus - endedBy + 128;
    const int status = launcher == Bubblewrap && endedBySignal && run.status == asBubblewrapSaysIt
                           ? c.exitStatus
                           : run.status;
    return {linesOf(transcript), c.lines.empty() ? linesOf("") : linesOf(readFile(launch.out)),
            status};
}

TEST_P(NapglowEndToEnd, PrintsAppliesAndExits)
{
    const EndToEndCase &c = GetParam();
    ASSERT_TRUE(writeFixture(c.settings, settingsPath));
    const int descriptors = c.output == ClosedTwoDescriptors ? 2 : 0;

    /*
     * A row about what the platform library finds, and, on the phones' own
     * threads, whose outcome for a library with threads differs from this
     * machine's, every row with threads, expects what the plain program
     * gets, run beside napglow: the library's record and the status. Its
     * lines are napglow's own: a bare write that a signal cuts short loses
     * its line.
     */
    Shown expected = {linesOf(asSeenHere(c.transcript)), linesOf(asSeenHere(c.lines)),
                      c.exitStatus};
    if (c.expectsPlain || (c.needsThreads && linuxThreads)) {
        const std::string plainRoot = root + "/plain";
        Launch plain = sharedLaunch(plainRoot);
        ASSERT_TRUE(makeRunRoot(plainRoot) &&
                    writeFixture(c.settings, plainRoot + settingsDir + settingsFile) &&
                    prepareRowLaunch(c, plainRoot, &plain));
        const Outcome run = runToFiles(plainCommand(c.args, plainRoot, descriptors), plain);
        const Shown byPlain = shownBy(c, plain, run, launcher);
        /* Where the threads are this machine's kind, the table says what the plain program gets. */
        if (!linuxThreads) {
            EXPECT_EQ(byPlain.transcript, expected.transcript) << "for the plain program";
        }
        expected.transcript = byPlain.transcript;
        expected.status = byPlain.status;
    }

    const std::string memcheckLog = root + "/io/memcheck";
    /*
     * The run on an 8 KiB file runs beside the row's own, so that both meet
     * the machine as it is at that moment.
     */
    const bool measured =
        c.boundedLikeASmallFile || c.maxSeconds != 0 || c.stopSeconds != 0 || waitsForRoom(c);
    Launch launch;
    Outcome small = {-1, 0, 0};
    Outcome run = {-1, 0, 0};
    for (int runs = 1;; runs++) {
        launch = sharedLaunch();
        ASSERT_TRUE(prepareRowLaunch(c, root, &launch));
        std::remove(launch.callLog.c_str());
        if (underMemcheck)
            launch.memcheckLog = memcheckLog;
        std::thread beside;
        if (measured)
            beside = std::thread([this, &small] { small = smallFileRun(); });
        run =
            runToFiles(command(c.args, c.output != ClosedWithoutDevNull, "", descriptors), launch);
        if (measured) {
            beside.join();
            ASSERT_EQ(small.status, 30) << "the run on an 8 KiB file failed";
        }
        /*
         * A stop row whose run was never seen waiting, and so never stopped
         * (a busy machine can start it late in its wait), showed nothing of a
         * stop: it runs again, on any launcher.
         */
        const bool neverStopped = c.stopSeconds != 0 && !run.seenStopped;
        if (runs == boardRuns || run.status == timedOut ||
            (!neverStopped && (launcher != ArmKernel || !overItsBounds(c, run, small))))
            break;
        if (neverStopped) {
            std::cout << "Never seen waiting on its output, so never stopped: run again\n";
            continue;
        }
        std::cout << "Over its bounds on the board, run again: " << run.seconds << " s";
        if (c.stopSeconds != 0)
            std::cout << ", " << run.secondsAfterContinue << " s after its stop";
        std::cout << "; " << small.seconds << " s for an 8 KiB file\n";
    }
    const Shown shown = shownBy(c, launch, run, launcher);

    EXPECT_EQ(shown.transcript, expected.transcript);
    EXPECT_EQ(incapable(shown.transcript), std::vector<std::string>())
        << "the stand-in could not do what the row asks";
    EXPECT_EQ(readFile(launch.err), "");
    EXPECT_EQ(shown.lines, expected.lines) << "on standard output";
    EXPECT_NE(run.status, timedOut) << "napglow did not end within " << runSeconds << " s";
    if (c.boundedLikeASmallFile) {
        EXPECT_LE(run.peakRssKiB, small.peakRssKiB + peakSlackKiB)
            << "KiB resident at the peak of the run; " << small.peakRssKiB << " KiB for 8 KiB";
    }
    if (c.maxSeconds != 0) {
        EXPECT_LE(run.seconds, secondsAllowed(c, small))
            << "seconds for the run; " << small.seconds << " s for an 8 KiB file";
    }
    EXPECT_GE(run.seconds, c.minSeconds) << "the platform calls did not wait as they say";
    if (c.stopSeconds != 0) {
        EXPECT_GE(run.secondsAfterContinue, 0) << "napglow never waited on its output";
        EXPECT_TRUE(run.seenStopped) << "napglow was never seen stopped";
    }
    if (endsSoonAfterContinue(c)) {
        EXPECT_LE(run.secondsAfterContinue, secondsAllowedAfterContinue(small))
            << "seconds from the end of a " << c.stopSeconds << " s stop to the end of the run; "
            << small.seconds << " s for an 8 KiB file";
    }
    RecordProperty("seconds", std::to_string(run.seconds));
    if (waitsForRoom(c)) {
        EXPECT_LE(run.cpuSeconds, machinePaces * small.cpuSeconds + spinningCpuSeconds)
            << "seconds of processor time; " << small.cpuSeconds << " s for an 8 KiB file";
        /* AddressSanitizer's leak check at the end waits and wakes as often as it likes. */
        if (!sanitized) {
            EXPECT_LE(run.wakeups, small.wakeups + spinningWakeups)
                << "waits and wakes; " << small.wakeups << " for an 8 KiB file";
        }
    }
    EXPECT_EQ(shown.status, expected.status) << (underMemcheck ? readFile(memcheckLog) : "");
    if (underMemcheck) {
        EXPECT_EQ(leakedFiles(readFile(memcheckLog)), std::vector<std::string>())
            << readFile(memcheckLog);
    }
}

} // namespace e2e
