/*
 * Runs one table row as a test: it writes the row's settings, launches the program with the row's
 * output wiring, signals and delays, then checks the call transcript, the output, the times and
 * the exit status. Rows with a relative memory or time bound first take a baseline from a run on
 * an 8 KiB file. The other checks read files and figures that the run leaves behind, so everything
 * in the launch has to be set before it starts.
 */
#include "table.h"

#include <fstream>
#include <ostream>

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

TEST_P(NapglowEndToEnd, PrintsAppliesAndExits)
{
    const EndToEndCase &c = GetParam();
    ASSERT_TRUE(writeFixture(c.settings, settingsPath));
    const bool measured = c.boundedLikeASmallFile || c.maxSeconds != 0;
    // Without a relative bound the baseline run is skipped, and its placeholder is never compared
    // with anything.
    const Outcome small = measured ? smallFileRun() : Outcome{-1, 0, 0};
    if (measured) {
        ASSERT_EQ(small.status, 30) << "the run on an 8 KiB file failed";
    }

    Launch launch = sharedLaunch();
    launch.output = c.output;
    launch.addressLimit = c.addressLimit;
    launch.stopFor = c.stopSeconds;
    launch.callMilliseconds = c.callMilliseconds;
    launch.wait = c.wait;
    launch.replyMilliseconds = c.replyMilliseconds;
    launch.startedWith = c.startedWith;
    launch.print = c.print;
    launch.ring = c.ring;
    launch.ringMilliseconds = c.ringMilliseconds;
    launch.stdoutNamed = c.stdoutNamed;
    const bool shared = c.output == SharedWithCalls;
    if (!shared)
        launch.callLog = root + "/io/calls";
    // The file already holds fileSizeLimit bytes when the run starts. The inner scope closes the
    // stream, so the bytes are flushed before the launch.
    if (c.output == PastFileSizeLimit) {
        std::ofstream full(launch.out, std::ios::binary);
        ASSERT_TRUE(full << std::string(fileSizeLimit, 'x'));
    }
    const std::string memcheckLog = root + "/io/memcheck";
    if (underMemcheck)
        launch.memcheckLog = memcheckLog;
    std::vector<std::string> argv = command(c.args, c.output != ClosedWithoutDevNull);
    // The words go in ahead of the last args.size() + 1, e.g. with two arguments ahead of the last
    // three, so prlimit starts the program and its arguments.
    if (c.output == ClosedTwoDescriptors) /* inside the namespace: napglow alone is limited */
        argv.insert(argv.end() - static_cast<std::ptrdiff_t>(c.args.size()) - 1,
                    {"prlimit", "--nofile=2:2", "--"});
    const Outcome run = runToFiles(argv, launch);

    const std::string transcript =
        shared ? readFile(launch.out) : withStdoutKinds(readFile(launch.callLog), launch.out);
    EXPECT_EQ(linesOf(transcript), linesOf(c.transcript));
    EXPECT_EQ(readFile(launch.err), "");
    if (!c.lines.empty()) {
        EXPECT_EQ(linesOf(readFile(launch.out)), linesOf(c.lines)) << "on standard output";
    }
    EXPECT_NE(run.status, timedOut) << "napglow did not end within " << runSeconds << " s";
    if (c.boundedLikeASmallFile) {
        EXPECT_LE(run.peakRssKiB, small.peakRssKiB + peakSlackKiB)
            << "KiB resident at the peak of the run; " << small.peakRssKiB << " KiB for 8 KiB";
    }
    if (c.maxSeconds != 0) {
        EXPECT_LE(run.seconds, small.seconds + c.maxSeconds)
            << "seconds for the run; " << small.seconds << " s for an 8 KiB file";
    }
    EXPECT_GE(run.seconds, c.minSeconds) << "the platform calls did not wait as they say";
    if (c.boundSeconds != 0) {
        EXPECT_LE(run.seconds, c.boundSeconds) << "seconds for the run";
    }
    if (c.stopSeconds != 0) {
        EXPECT_GE(run.secondsAfterContinue, 0) << "napglow never waited on its output";
        EXPECT_LE(run.secondsAfterContinue, afterContinue)
            << "seconds from the end of a " << c.stopSeconds << " s stop to the end of the run";
    }
    RecordProperty("seconds", std::to_string(run.seconds));
    /* bubblewrap passes on a run that a signal ended as 128 and the signal. */
    const bool endedBySignal = c.exitStatus > endedBy && c.exitStatus < timedOut;
    const int asBubblewrapSaysIt = c.exitStatus - endedBy + 128;
    const int status = sysroot == nullptr && endedBySignal && run.status == asBubblewrapSaysIt
                           ? c.exitStatus
                           : run.status;
    EXPECT_EQ(status, c.exitStatus) << (underMemcheck ? readFile(memcheckLog) : "");
    if (underMemcheck) {
        EXPECT_EQ(leakedFiles(readFile(memcheckLog)), std::vector<std::string>())
            << readFile(memcheckLog);
    }
}

} // namespace e2e
