/*
 * The platform library finds the process as a plain program has it: no
 * timer of napglow's, the signals' mask and actions as napglow was started
 * with them. So a library that waits for its power manager the usual ways
 * (its own alarm and a pause or a read, a helper process, a wait that lets
 * SIGALRM through, a slow call) returns when, and as, it would for a plain
 * caller, whatever standard output does; and napglow's output still gets
 * its one second, counted in its own writes only.
 */
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

/* A way the stand-in waits in each call, and what a plain caller's call comes to. */
struct Behaviour {
    const char *name;
    const char *wait;
    int replyMilliseconds;
    int callMilliseconds;
    const char *outcome;            /* what the stand-in's record says the wait came to */
    double secondsPerCall;          /* what a call takes for a plain caller */
    bool keepsHandler;              /* the library's SIGALRM handler stays after its call */
    bool startsHelper;              /* each call starts a helper, which records what it found */
    bool leavesPipeWaiting = false; /* SIGPIPE stays blocked after its call, with one waiting */
};

const Behaviour behaviours[] = {
    {"AlarmAndPause", "alarm_pause", 0, 0, " woken by its alarm", 1.0, false, false},
    {"AlarmAndReadWithoutReply", "alarm_read", 0, 0, " no reply, woken by its alarm", 1.0, false,
     false},
    {"AlarmAndReadWithReply", "alarm_read", 300, 0, " replied", 0.3, false, false},
    {"HandlerLeftInstalled", "handler_keep", 300, 0, " replied", 0.3, true, false},
    {"HelperWaitsOnItsAlarm", "helper", 0, 0, " helper ended by its alarm", 1.0, false, true},
    {"AlarmLetThroughInALongWait", "unblocked", 0, 1500, "", 1.5, false, false},
    {"SlowCall", "", 0, 1500, "", 1.5, false, false},
    {"PipeLeftBlockedAndWaiting", "pipe_waiting", 0, 0, "", 0, false, false, true},
};

/* What a helper the library starts finds: what a program a plain program started would. */
const std::string helperFound =
    "helper found [SIGALRM default, SIGPIPE default, SIGXFSZ default, blocked none]\n";
const std::string alarmOwnedByTheLibrary =
    "timer off, SIGALRM its own, SIGPIPE default, SIGXFSZ default, blocked none, pending none";
/* A SIGPIPE that waited before napglow's lines waits after them, whatever they raised. */
const std::string pipeLeftWaiting = "timer off, SIGALRM default, SIGPIPE default, SIGXFSZ default, "
                                    "blocked SIGPIPE, pending SIGPIPE";

/* The output's one second, when standard output stalls. */
const double outputSeconds = 1;
/* What a row may take beyond its calls and its output, for the machine (parallel rows, qemu). */
const double machineSeconds = 1.5;

/* A call's record, after a helper's when the library starts one. */
std::string call(const Behaviour &b, const std::string &state, const std::string &stdoutKind)
{
    return (b.startsHelper ? helperFound : "") + platformCall(30, b.outcome, state, stdoutKind);
}

/*
 * A restore of 30 around the records of its two calls, or only the records,
 * when standard output is not shared with them.
 */
std::string restoreAround(const std::string &first, const std::string &second, bool shared)
{
    return shared
               ? firstRestoreLine + first + "Setting up LcdSleepTime to 30 ...\n" + banner + second
               : first + second;
}

/* The name a row's output adds to it. */
std::string outputName(Output output)
{
    return output == StalledPipe            ? "OutputStalled"
           : output == PipeWithRoomForALine ? "OutputStalledAfterALine"
                                            : "";
}

/*
 * A run of napglow 30 or napglow restore (stored 30) against the library
 * that waits as b says, with standard output shared with the record of
 * calls, a pipe that never takes a line, or one that takes the first line
 * of a restore only.
 */
EndToEndCase row(const Behaviour &b, bool restore, Output output)
{
    const bool shared = output == SharedWithCalls;
    /* A pipe that took the first line is still there for the first call; then it has refused. */
    const std::string firstKind = shared                           ? ""
                                  : output == PipeWithRoomForALine ? "pipe"
                                                                   : refusedOutput;
    const std::string laterKind = shared ? "" : refusedOutput;
    const std::string secondState = b.keepsHandler        ? alarmOwnedByTheLibrary
                                    : b.leavesPipeWaiting ? pipeLeftWaiting
                                                          : plainState;
    std::string transcript;
    if (restore) {
        transcript =
            restoreAround(call(b, plainState, firstKind), call(b, secondState, laterKind), shared);
    } else {
        const std::string only = call(b, plainState, laterKind);
        transcript = shared ? "Setup param mode, readed value 30\n"
                              "Setting up LcdSleepTime to 30 ...\n" +
                                  banner + only
                            : only;
    }
    EndToEndCase c = {std::string(restore ? "Restore" : "Param") + b.name + outputName(output),
                      {restore ? "restore" : "30"},
                      stored30,
                      transcript,
                      30,
                      output};
    c.minSeconds = (restore ? 2 : 1) * b.secondsPerCall;
    c.maxSeconds = c.minSeconds + (shared ? 0 : outputSeconds) + machineSeconds;
    c.wait = b.wait;
    c.replyMilliseconds = b.replyMilliseconds;
    c.callMilliseconds = b.callMilliseconds;
    return c;
}

/*
 * Each behaviour in both modes, with each output; an output that takes
 * only the first line differs from one that takes none in a restore alone,
 * whose first call comes after that line.
 */
std::vector<EndToEndCase> behaviourRows()
{
    std::vector<EndToEndCase> rows;
    for (const Behaviour &b : behaviours) {
        for (const Output output : {SharedWithCalls, StalledPipe})
            rows.push_back(row(b, false, output));
        for (const Output output : {SharedWithCalls, StalledPipe, PipeWithRoomForALine})
            rows.push_back(row(b, true, output));
    }
    return rows;
}

/*
 * A restore started with signals other than a plain program's: the library
 * finds them as napglow was started, and a stalled output still gets its
 * second and no more.
 */
EndToEndCase startedWith(const char *name, StartedWith signals, const std::string &state,
                         bool stalled)
{
    const std::string record = platformCall(30, "", state, stalled ? refusedOutput : "");
    EndToEndCase c = {name,     {"restore"},
                      stored30, restoreAround(record, record, !stalled),
                      30,       stalled ? StalledPipe : SharedWithCalls};
    c.startedWith = signals;
    c.maxSeconds = stalled ? outputSeconds + machineSeconds : 0;
    return c;
}

const std::string alarmBlockedPipeIgnored =
    "timer off, SIGALRM default, SIGPIPE ignored, SIGXFSZ default, blocked SIGALRM, pending none";
const std::string alarmIgnored =
    "timer off, SIGALRM ignored, SIGPIPE default, SIGXFSZ default, blocked none, pending none";

const EndToEndCase startedWithRows[] = {
    startedWith("RestoreStartedWithAlarmBlockedAndPipeIgnored", AlarmBlockedPipeIgnored,
                alarmBlockedPipeIgnored, false),
    startedWith("RestoreStartedWithAlarmBlockedAndPipeIgnoredOutputStalled",
                AlarmBlockedPipeIgnored, alarmBlockedPipeIgnored, true),
    startedWith("RestoreStartedWithAlarmIgnored", AlarmIgnored, alarmIgnored, false),
    startedWith("RestoreStartedWithAlarmIgnoredOutputStalled", AlarmIgnored, alarmIgnored, true),
};

} // namespace

INSTANTIATE_TEST_SUITE_P(PlatformCall, NapglowEndToEnd, ::testing::ValuesIn(behaviourRows()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(StartedWith, NapglowEndToEnd, ::testing::ValuesIn(startedWithRows),
                         caseName);

} // namespace e2e
