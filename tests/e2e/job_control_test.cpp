/*
 * A job-control stop of the caller's reaches napglow's process as it
 * reaches a plain program, and never its writer: the platform library's
 * SIGCHLD handler, which takes any SIGCHLD for the end of its one helper
 * and waits for it, hears of no child of napglow's on a Ctrl-Z and fg; and
 * napglow run in the background on a terminal set to tostop writes its
 * lines at once (its writer blocks SIGTTOU), where a plain program is
 * stopped until fg. Each row expects what the plain program gets, run
 * beside napglow.
 */
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

/* Some for the machine, beyond an 8 KiB run beside it. */
const double machineSeconds = 1.5;
/*
 * A Ctrl-Z once a line waits, and fg 0.3 s later. The pipe's reader, in the
 * job too, is stopped with it: it reads 0.5 s on, well within the writer's
 * second however late the stop comes.
 */
const double stoppedSeconds = 0.3;
/* fg of a background job: soon after its start, and after the second of output. */
const int soonMilliseconds = 300;
const int laterMilliseconds = 1500;

const char handlerTookItsHelper[] = " its handler took its helper";
const std::string atLoad = "set going as it was loaded\n";
const std::string paramLines30 = "Setup param mode, readed value 30\n" + settingUpLines30;

/* A row whose library has its SIGCHLD handler and its one helper, as the plain program gets it. */
EndToEndCase withItsHelper(const char *name, const std::vector<std::string> &args,
                           const Fixture &settings, const std::string &transcript,
                           const std::string &lines, Output output)
{
    EndToEndCase c = {name, args, settings, transcript, 30, output};
    c.lines = lines;
    c.meanwhile = "chld_waits";
    c.expectsPlain = true;
    return c;
}

/* Ctrl-Z once a line waits on a pipe read 0.5 s after the first record, fg 0.3 s later. */
EndToEndCase stoppedByCtrlZ(EndToEndCase c)
{
    c.stopSeconds = stoppedSeconds;
    c.jobControlStop = true;
    c.notUnderMemcheck = "valgrind is not stopped by a terminal's Ctrl-Z (SIGTSTP)";
    c.maxSeconds = 0.5 + stoppedSeconds + machineSeconds;
    return c;
}

/* napglow run with & on a terminal set to tostop, brought to the foreground fgMilliseconds on. */
EndToEndCase inTheBackground(EndToEndCase c, int fgMilliseconds)
{
    c.fgMilliseconds = fgMilliseconds;
    c.maxSeconds = fgMilliseconds / 1000.0 + machineSeconds;
    return c;
}

std::vector<EndToEndCase> jobControlRows()
{
    EndToEndCase restoreStopped =
        stoppedByCtrlZ(withItsHelper("RestoreCtrlZWhileALineWaits", {"restore"}, stored30,
                                     platformCall(30, "", plainState, "pipe") +
                                         platformCall(30, handlerTookItsHelper, plainState, "pipe"),
                                     restoreLines30, PipeReadAfterTheFirstCall));
    /* The handler and the helper set going at load: the one call comes after the lines. */
    EndToEndCase paramStopped = stoppedByCtrlZ(
        withItsHelper("ParamCtrlZWhileALineWaitsHandlerSetAtLoad", {"30"}, noFile,
                      atLoad + platformCall(30, handlerTookItsHelper, plainState, "pipe"),
                      paramLines30, PipeReadAfterTheFirstCall));
    paramStopped.meanwhileAtLoad = true;
    EndToEndCase paramInTheBackground = inTheBackground(
        withItsHelper("ParamInTheBackgroundOnATostopTerminalHandlerSetAtLoad", {"30"}, noFile,
                      atLoad + platformCall(30, handlerTookItsHelper, plainState, "terminal"),
                      paramLines30, BackgroundTerminal),
        soonMilliseconds);
    paramInTheBackground.meanwhileAtLoad = true;
    EndToEndCase restoreInTheBackground = inTheBackground(
        withItsHelper("RestoreInTheBackgroundOnATostopTerminalFgAfterItsSecond", {"restore"},
                      stored30,
                      platformCall(30, "", plainState, "terminal") +
                          platformCall(30, handlerTookItsHelper, plainState, "terminal"),
                      restoreLines30, BackgroundTerminal),
        laterMilliseconds);
    return {restoreStopped, paramStopped, paramInTheBackground, restoreInTheBackground};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(JobControl, NapglowEndToEnd, ::testing::ValuesIn(jobControlRows()),
                         caseName);

} // namespace e2e
