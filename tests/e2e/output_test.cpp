/*
 * Standard output that fails, is missing, or takes lines slowly never keeps
 * a platform call from being made, and holds a run up for a second at most.
 */
#include <string>

#include "table.h"

namespace e2e
{
namespace
{

/* A second for all of the output, and some for the machine. */
const double outputSeconds = 1.5;
/* A stopped run is stopped this long once it waits on its output. */
const double stoppedSeconds = 3;
/* Platform calls that take time, as a call into the power manager may. */
const int slowCallMilliseconds = 100;
/* The output's second and a restore's two slow calls, and some for the machine. */
const double slowCallsSeconds = outputSeconds + 2 * slowCallMilliseconds / 1000.0;

/* The lines of a restore of 30 alone, without the calls among them. */
const std::string restoreLines30 = "Restore mode, readed value 30\n"
                                   "Setting up LcdSleepTime to 30 ...\n" +
                                   banner;

/* Nothing waits: the run takes what an 8 KiB run takes beside it, and napglow's second at most. */
EndToEndCase withoutAWriter(EndToEndCase row)
{
    row.withoutWriter = true;
    row.maxSeconds = outputSeconds;
    return row;
}

const EndToEndCase outputCases[] = {
    /* A standard output set non-blocking is waited for, and takes every line whole, in order. */
    {"RestoreOutputNonBlockingPipe",
     {"restore"},
     stored30,
     restoreCalls(30, "pipe"),
     30,
     NonBlockingPipe,
     0,
     false,
     0,
     0,
     restoreLines30},
    /* Standard output that fails never keeps a call from being made. */
    {"OutputPipeWithoutReader",
     {"30"},
     noFile,
     callWithStdout(30, refusedOutput),
     30,
     PipeWithoutReader},
    {"RestoreOutputPipeWithoutReader",
     {"restore"},
     stored30,
     restoreCalls(30, refusedOutput),
     30,
     PipeWithoutReader},
    {"OutputClosed", {"30"}, noFile, callWithStdout(30, "/dev/null"), 30, Closed},
    {"RestoreOutputClosed", {"restore"}, stored30, restoreCalls(30, "/dev/null"), 30, Closed},
    {"RestoreOutputClosedNoValue", {"restore"}, noFile, "", 255, Closed},
    /*
     * Filling descriptor 1 takes the last descriptor napglow may have: the
     * filling stops there, and napglow goes on without the settings file,
     * and the stand-in without its record.
     */
    {"OutputClosedTwoDescriptors", {"30"}, noFile, "", 30, ClosedTwoDescriptors},
    {"RestoreOutputClosedTwoDescriptors", {"restore"}, stored30, "", 255, ClosedTwoDescriptors},
    {"OutputFull", {"-1"}, noFile, callWithStdout(-1, refusedOutput), 255, DevFull},
    {"RestoreOutputFull", {"restore"}, stored30, restoreCalls(30, refusedOutput), 30, DevFull},
    {"OutputPastFileSizeLimit",
     {"300"},
     noFile,
     callWithStdout(300, refusedOutput),
     44,
     PastFileSizeLimit},
    {"RestoreOutputPastFileSizeLimit",
     {"restore"},
     stored30,
     restoreCalls(30, refusedOutput),
     30,
     PastFileSizeLimit},
    {"UsageOutputPipeWithoutReader", {}, stored30, "", 254, PipeWithoutReader},
    {"OutputShutSocket", {"30"}, noFile, callWithStdout(30, refusedOutput), 30, ShutSocket},
    {"RestoreOutputShutSocket",
     {"restore"},
     stored30,
     restoreCalls(30, refusedOutput),
     30,
     ShutSocket},
    {"RestoreInputAndOutputClosed",
     {"restore"},
     stored30,
     restoreCalls(30, "/dev/null"),
     30,
     InputAndOutputClosed},
    {"RestoreAllClosed", {"restore"}, stored30, restoreCalls(30, "/dev/null"), 30, AllClosed},
    /*
     * No writer can be started (the process limit): the lines are dropped,
     * every call is made, and the status is the value; a stalled output
     * holds nothing up.
     */
    withoutAWriter({"RestoreWithoutAWriter", {"restore"}, stored30, restoreMode(30), 30}),
    withoutAWriter({"ParamWithoutAWriter", {"30"}, noFile, paramMode(30), 30}),
    withoutAWriter({"RestoreWithoutAWriterStalledPipe",
                    {"restore"},
                    stored30,
                    restoreCalls(30, "pipe"),
                    30,
                    StalledPipe}),
    /* Without /dev/null, the root folder stands in: it takes no line. */
    {"RestoreOutputClosedWithoutDevNull",
     {"restore"},
     stored30,
     restoreCalls(30, "/"),
     30,
     ClosedWithoutDevNull},
};

/*
 * A restore of 30 whose standard output is output, of the kind the calls'
 * records name, bounded to maxSeconds beyond an 8 KiB run, stopped for
 * stopSeconds once it waits on its output, and with platform calls of
 * callMilliseconds each; the bounds and the stop only when not 0.
 */
EndToEndCase timedRestore(const char *name, Output output, const std::string &kind,
                          double maxSeconds, double stopSeconds = 0, int callMilliseconds = 0)
{
    EndToEndCase row = {name, {"restore"}, stored30, restoreCalls(30, kind), 30, output};
    row.maxSeconds = maxSeconds;
    row.stopSeconds = stopSeconds;
    row.callMilliseconds = callMilliseconds;
    return row;
}

EndToEndCase contestedPipe()
{
    EndToEndCase row = timedRestore("RestoreOutputContestedPipe", ContestedPipe, "", outputSeconds);
    row.stdoutNamed = false;
    return row;
}

/*
 * One second for all of the output, however slowly standard output takes it.
 * These rows bound the run's time closely, so they run where nothing loads
 * the machine (no valgrind, no compiler), one at a time.
 */
const EndToEndCase timedCases[] = {
    timedRestore("RestoreOutputStalledPipe", StalledPipe, refusedOutput, outputSeconds),
    timedRestore("RestoreOutputSlowSocket", SlowSocket, "socket", outputSeconds),
    /*
     * A write that blocks after standard output looked ready is cut off too.
     * Whether the pipe takes a line before the second is spent is the other
     * writer's doing: what descriptor 1 is at the calls is not named.
     */
    contestedPipe(),
    /* Once the second is spent, its alarm never reaches the platform calls. */
    timedRestore("RestoreSlowCallsAfterTheOutputBudget", StalledPipe, refusedOutput,
                 slowCallsSeconds, 0, slowCallMilliseconds),
    /* The second is real time: a stop while waiting spends it. */
    timedRestore("RestoreStoppedWhileOutputWaits", StalledPipe, refusedOutput, 0, stoppedSeconds),
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Output, NapglowEndToEnd, ::testing::ValuesIn(outputCases), caseName);
INSTANTIATE_TEST_SUITE_P(Timed, NapglowEndToEnd, ::testing::ValuesIn(timedCases), caseName);

} // namespace e2e
