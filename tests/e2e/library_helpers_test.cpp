/*
 * napglow's writer is napglow's alone: what the platform library's helpers,
 * handlers and threads do while a line waits ends as in a plain program
 * (job control: job_control_test.cpp). No handler of the library's, nor
 * its atexit cleanup, runs twice; a pipe the library closes is closed for its helper at once;
 * what a handler prints while a line waits is printed; a process killed,
 * or ended by a thread, prints nothing more; a handler that reaps every
 * child costs napglow none of its lines. Each row expects what the plain
 * program gets, run beside napglow, but the stalled one, where it hangs.
 */
#include <csignal>
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

/* The helper ends, the signal comes, or the thread acts this long after the first call. */
const int meanwhileMilliseconds = 100;
/* A process killed or ended this long after its first call, well before its line is read. */
const int endMilliseconds = 50;
/* Some for the machine, beyond an 8 KiB run beside it; a handler that reaps for 1.5 s. */
const double machineSeconds = 1.5;
const double reapingSeconds = 1.5;

/*
 * A restore whose second line waits on a pipe that is read from 0.5 s
 * after the first call: the records between and after the calls, and what
 * the second call says.
 */
EndToEndCase whileALineWaits(const char *name, const char *mode, const std::string &between,
                             const std::string &note, const std::string &after = "")
{
    EndToEndCase c = {name,
                      {"restore"},
                      stored30,
                      platformCall(30, "", plainState, "pipe") + between +
                          platformCall(30, note, plainState, "pipe") + after,
                      30,
                      PipeReadAfterTheFirstCall};
    c.lines = restoreLines30;
    c.meanwhile = mode;
    c.ringMilliseconds = meanwhileMilliseconds;
    c.expectsPlain = true;
    c.maxSeconds = 0.5 + machineSeconds;
    return c;
}

/* The process ends while its second line waits: it prints nothing more. */
EndToEndCase endedWhileALineWaits(const char *name, const char *mode, int status)
{
    EndToEndCase c = {name,     {"restore"},
                      stored30, platformCall(30, "", plainState, "pipe"),
                      status,   PipeReadAfterTheFirstCall};
    c.lines = firstRestoreLine;
    c.meanwhile = mode;
    c.ringMilliseconds = endMilliseconds;
    c.expectsPlain = true;
    c.maxSeconds = machineSeconds;
    return c;
}

/*
 * A handler that reaps every child takes the writer that its second ended
 * on a pipe that is never read: the line is cut all the same, and standard
 * output set aside. A plain program would wait in its write for ever.
 */
EndToEndCase reapedWhileTheOutputStalls()
{
    EndToEndCase c = {"RestoreHandlerReapsEveryChildWhileTheOutputStalls",
                      {"restore"},
                      stored30,
                      platformCall(30, "", plainState, "pipe") +
                          platformCall(30, "", plainState, refusedOutput),
                      30,
                      PipeWithRoomForALine};
    c.meanwhile = "chld_reaps";
    c.ringMilliseconds = meanwhileMilliseconds;
    c.maxSeconds = reapingSeconds + machineSeconds;
    return c;
}

/*
 * valgrind runs the C library's cleanup at the end of every process, the
 * writer's too, which writes out a stream of the library's that a real
 * _exit() drops; and it counts the stack of a thread that ends the process
 * as lost.
 */
const char streamWrittenAtEachEnd[] =
    "valgrind writes the library's stream at the end of each process, as no _exit() does";
const char threadStackLost[] =
    "valgrind counts the stack of the thread that ends the process as lost";

std::vector<EndToEndCase> helperRows()
{
    const std::string handlerRan = "its SIGUSR1 handler ran\n";
    const std::string cleanedUp = "its atexit cleanup ran\n";
    const std::string ownLine = "its own stream's line\n";
    EndToEndCase printed =
        whileALineWaits("RestoreHandlerPrintsWhileALineWaits", "chld_print", "", "");
    printed.lines = firstRestoreLine + "its first call printed\n" + settingUpLines30 +
                    "its SIGCHLD handler printed\n";
    EndToEndCase exits = endedWhileALineWaits("RestoreGroupSignalHandlerExits", "signal_exits", 0);
    exits.transcript += handlerRan + cleanedUp + ownLine;
    exits.ringMilliseconds = meanwhileMilliseconds;
    exits.notUnderMemcheck = streamWrittenAtEachEnd;
    EndToEndCase logs = whileALineWaits("RestoreGroupSignalHandlerLogs", "signal_logs", handlerRan,
                                        "", cleanedUp + ownLine);
    logs.notUnderMemcheck = streamWrittenAtEachEnd;
    EndToEndCase reaps =
        whileALineWaits("RestoreHandlerReapsEveryChildWhileALineWaits", "chld_reaps", "", "");
    reaps.maxSeconds = reapingSeconds + machineSeconds;
    EndToEndCase threadExits =
        endedWhileALineWaits("RestoreThreadExitsWhileALineWaits", "thread_exit", 3);
    threadExits.needsThreads = true;
    threadExits.notUnderMemcheck = threadStackLost;
    EndToEndCase pipeClosed =
        whileALineWaits("RestoreHelperReadsAPipeItsLibraryClosed", "pipe_helper", "",
                        " its helper saw the pipe's end at once");
    pipeClosed.needsThreads = true;
    return {
        logs,
        exits,
        printed,
        pipeClosed,
        threadExits,
        endedWhileALineWaits("RestoreHelperKillsTheProcessWhileALineWaits", "helper_kills",
                             endedBy + SIGKILL),
        reaps,
        reapedWhileTheOutputStalls(),
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LibraryHelpers, NapglowEndToEnd, ::testing::ValuesIn(helperRows()),
                         caseName);

} // namespace e2e
