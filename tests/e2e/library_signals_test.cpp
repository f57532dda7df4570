/*
 * No SIGALRM of the platform library's is cut, taken or lost: the library
 * arms a ring in its first call (a POSIX timer, a thread of its own that
 * signals the caller, a helper process that queues or sends the signal,
 * the interval timer every millisecond, or a thread that waits for it in
 * sigwaitinfo), and the ring comes while napglow's next line waits on its
 * output. The line is not cut, every line arrives, and the ring reaches
 * the library's handler or thread, with its si_code and its sender.
 */
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

struct RingSource {
    const char *name;
    const char *ring;
    std::string taken;       /* the ring as the library's record has it */
    std::string secondCall;  /* what the second call says of the ring */
    std::string secondState; /* what the second call finds */
    bool needsThreads;
};

const std::string ownAlarm =
    "timer off, SIGALRM its own, SIGPIPE default, SIGXFSZ default, blocked none, pending none";
const std::string ownAlarmTimerOn =
    "timer on, SIGALRM its own, SIGPIPE default, SIGXFSZ default, blocked none, pending none";
const std::string alarmBlockedByTheLibrary =
    "timer off, SIGALRM default, SIGPIPE default, SIGXFSZ default, blocked SIGALRM, pending none";

const RingSource sources[] = {
    {"PosixTimer", "posix_timer", "ring SI_TIMER, taken by its handler\n", "", ownAlarm, true},
    {"ThreadSignal", "thread_kill", "ring SI_TKILL from the process itself, taken by its handler\n",
     "", ownAlarm, true},
    {"QueuedByAHelper", "sigqueue", "ring SI_QUEUE from its helper, taken by its handler\n", "",
     ownAlarm, false},
    {"KillByAHelper", "kill", "ring SI_USER from its helper, taken by its handler\n", "", ownAlarm,
     false},
    {"IntervalTimerEveryMillisecond", "itimer", "", " its timer rang", ownAlarmTimerOn, false},
    {"ThreadInSigwaitinfo", "sigwait", "ring SI_USER from its helper, taken by its thread\n", "",
     alarmBlockedByTheLibrary, true},
};

/* The ring comes this long after the first call, while the second line waits 0.5 s. */
const int ringMilliseconds = 100;
/* The second line's wait, and some for the machine, beyond an 8 KiB run beside it. */
const double machineSeconds = 1.5;
const double runSeconds = 0.5 + machineSeconds;
/*
 * A later call gives the library's waiting thread this long to take its
 * ring, which on LinuxThreads never reaches it (a kill reaches the main
 * thread only).
 */
const double threadWaitSeconds = 1;

EndToEndCase row(const RingSource &source)
{
    EndToEndCase c = {std::string("Restore") + source.name,
                      {"restore"},
                      stored30,
                      platformCall(30, "", plainState, "pipe") + source.taken +
                          platformCall(30, source.secondCall, source.secondState, "pipe"),
                      30,
                      PipeReadAfterTheFirstCall};
    c.lines = restoreLines30;
    c.ring = source.ring;
    c.ringMilliseconds = ringMilliseconds;
    c.needsThreads = source.needsThreads;
    c.maxSeconds = runSeconds + (std::string(source.ring) == "sigwait" ? threadWaitSeconds : 0);
    return c;
}

/*
 * The library's own ring, sent by its helper 300 ms after its first call,
 * cuts short the second call's wait of 0.5 s, which lets SIGALRM through
 * (napglow started with it blocked): its handler takes it, and the call
 * says that its wait was interrupted.
 */
EndToEndCase ringDuringTheSecondCall()
{
    const std::string blocked = "SIGPIPE default, SIGXFSZ default, blocked SIGALRM, pending none";
    EndToEndCase c = {
        "RestoreItsOwnRingCutsItsWaitShort",
        {"restore"},
        stored30,
        platformCall(30, "", "timer off, SIGALRM default, " + blocked, "pipe") + sources[3].taken +
            platformCall(30, " interrupted", "timer off, SIGALRM its own, " + blocked, "pipe"),
        30,
        ReadPipe};
    c.startedWith = AlarmBlocked;
    c.wait = "unblocked";
    c.callMilliseconds = 500;
    c.ring = sources[3].ring;
    c.ringMilliseconds = 300;
    c.minSeconds = 0.5 + 0.3;
    c.maxSeconds = 0.5 + 0.5 + machineSeconds;
    return c;
}

/*
 * At its limit of queued signals, the process gets a queued signal or a
 * thread's without its record: it reads as SI_USER from pid 0. A kill's
 * record is kept, a POSIX timer's made with the timer; as a plain program
 * gets them, napglow does.
 */
EndToEndCase atTheQueueLimit(const RingSource &source, const std::string &taken)
{
    EndToEndCase c = row(source);
    c.name += "AtTheQueueLimit";
    c.transcript = platformCall(30, "", plainState, "pipe") + taken +
                   platformCall(30, source.secondCall, source.secondState, "pipe");
    c.noQueuedSignals = true;
    c.expectsPlain = true;
    return c;
}

std::vector<EndToEndCase> ringRows()
{
    std::vector<EndToEndCase> rows;
    for (const RingSource &source : sources)
        rows.push_back(row(source));
    rows.push_back(ringDuringTheSecondCall());
    const std::string withoutARecord = "ring SI_USER from pid 0, taken by its handler\n";
    rows.push_back(atTheQueueLimit(sources[1], withoutARecord));
    rows.push_back(atTheQueueLimit(sources[2], withoutARecord));
    rows.push_back(atTheQueueLimit(sources[3], sources[3].taken));
    rows.push_back(atTheQueueLimit(sources[4], sources[4].taken));
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LibrarySignals, NapglowEndToEnd, ::testing::ValuesIn(ringRows()),
                         caseName);

} // namespace e2e
