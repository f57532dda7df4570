/*
 * What the platform library sets going in its first call happens while
 * napglow's next lines wait, as it happens in a plain program: a handler
 * of its helper's SIGCHLD or a thread of its own installs its SIGALRM
 * handler or arms an alarm, which its second call waits for; a thread
 * holds standard output's stream; its repeating timer's ring waits, or is
 * ignored. napglow's own process touches none of it, so each row expects
 * what the plain program gets (run beside it), and every line arrives.
 * No handler or call of the library's sees napglow's writer as a child.
 */
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

/* The helper ends, or the thread acts, this long after the first call; the next line waits 0.5 s.
 */
const int meanwhileMilliseconds = 100;
/*
 * The library's alarm rings a second after it is armed; and some for the
 * machine, beyond an 8 KiB run beside it.
 */
const double alarmSeconds = 1;
const double machineSeconds = 1.5;

std::string state(const std::string &timer, const std::string &alarm,
                  const std::string &blocked = "none", const std::string &pending = "none")
{
    return "timer " + timer + ", SIGALRM " + alarm +
           ", SIGPIPE default, SIGXFSZ default, blocked " + blocked + ", pending " + pending;
}

/*
 * A restore whose second line waits on a pipe that is read from 0.5 s
 * after the first call, and whose second call says what it came to (note)
 * and what it found (found).
 */
EndToEndCase meanwhile(const char *name, const char *mode, const std::string &note,
                       const std::string &found, bool threads = false)
{
    EndToEndCase c = {
        name,     {"restore"},
        stored30, platformCall(30, "", plainState, "pipe") + platformCall(30, note, found, "pipe"),
        30,       PipeReadAfterTheFirstCall};
    c.lines = restoreLines30;
    c.meanwhile = mode;
    c.ringMilliseconds = meanwhileMilliseconds;
    c.needsThreads = threads;
    c.expectsPlain = true;
    c.maxSeconds = alarmSeconds + machineSeconds;
    return c;
}

/*
 * Its SIGCHLD handler only installs the library's SIGALRM handler while the
 * second line waits on a pipe that never takes it: napglow's second, not the
 * library's handler, ends that line, and the second call finds the handler
 * there. A plain program would wait in its write for ever.
 */
EndToEndCase handlerWhileTheOutputStalls()
{
    EndToEndCase c = {"RestoreChildsHandlerInstallsItsHandlerWhileTheOutputStalls",
                      {"restore"},
                      stored30,
                      platformCall(30, "", plainState, "pipe") +
                          platformCall(30, "", state("off", "its own"), refusedOutput),
                      30,
                      PipeWithRoomForALine};
    c.meanwhile = "chld_handler";
    c.ringMilliseconds = meanwhileMilliseconds;
    c.maxSeconds = 1 + machineSeconds;
    return c;
}

/* A thread holds standard output's stream from the first call to the second. */
EndToEndCase streamHeld(const char *name, Output output, const std::string &kind)
{
    EndToEndCase c = {name,
                      {"restore"},
                      stored30,
                      platformCall(30, "", plainState, kind) +
                          platformCall(30, " its thread held standard output", plainState, kind),
                      30,
                      output};
    c.lines = output == ReadPipe ? restoreLines30 : "";
    c.meanwhile = "thread_stdout";
    c.needsThreads = true;
    c.expectsPlain = true;
    c.maxSeconds = machineSeconds;
    return c;
}

/* Every call asks waitpid(-1, ..., WNOHANG) for a child and counts SIGCHLD: none, none. */
EndToEndCase childrenWatched(const char *name, Output output, const std::string &kind)
{
    const std::string none = " children none, SIGCHLD 0";
    EndToEndCase c = {
        name,
        {"restore"},
        stored30,
        platformCall(30, none, plainState, kind) + platformCall(30, none, plainState, kind),
        30,
        output};
    c.lines = output == PipeReadAfterTheFirstCall ? restoreLines30 : "";
    c.meanwhile = "watch_children";
    c.expectsPlain = true;
    c.maxSeconds = machineSeconds;
    return c;
}

std::vector<EndToEndCase> meanwhileRows()
{
    const std::string itsAlarm = state("on", "its own");
    return {
        /* The handler installs its SIGALRM handler and arms alarm(1); the call waits for it. */
        meanwhile("RestoreChildsHandlerArmsAnAlarm", "chld_alarm", " woken by its alarm", itsAlarm),
        /* Its SIGALRM handler installed in the first call; the SIGCHLD handler arms the alarm. */
        meanwhile("RestoreChildsHandlerOnlyArmsTheAlarm", "chld_arm", " woken by its alarm",
                  itsAlarm),
        handlerWhileTheOutputStalls(),
        /* A thread installs the handler while the line waits; the second call relies on it. */
        meanwhile("RestoreThreadInstallsItsHandler", "thread_handler", " woken by its alarm",
                  state("off", "its own"), true),
        streamHeld("RestoreThreadHoldsTheStreamOfAPipe", ReadPipe, "pipe"),
        streamHeld("RestoreThreadHoldsTheStreamOfDevNull", DevNull, "/dev/null"),
        /*
         * Its repeating timer rings while SIGALRM is blocked, or ignored: the
         * kernel sets it going again only once a ring is taken, so it stops.
         */
        meanwhile("RestoreRepeatingTimerWithItsRingWaiting", "timer_blocked", " its timer stopped",
                  state("on", "default", "SIGALRM", "SIGALRM")),
        meanwhile("RestoreRepeatingTimerWithSigalrmIgnored", "timer_ignored", " its timer stopped",
                  state("on", "ignored")),
        childrenWatched("RestoreChildrenWatchedWhileALineWaits", PipeReadAfterTheFirstCall, "pipe"),
        childrenWatched("RestoreChildrenWatched", ReadPipe, "pipe"),
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LibraryMeanwhile, NapglowEndToEnd, ::testing::ValuesIn(meanwhileRows()),
                         caseName);

} // namespace e2e
