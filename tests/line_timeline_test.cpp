/*
 * writeOutput on a played timeline (output_timeline.*): how long each line
 * may take, to the microsecond, and where every SIGALRM goes. Only the
 * interval timer's ring while a line is written is the budget's; a ring of
 * the caller's timer, or a SIGALRM another sender sends, whenever it comes,
 * cuts no line and reaches the caller after the line with its own record.
 * The caller's timer runs on, less the line's time. A standard output that
 * refuses a write is set aside, and the signals a write raises are dropped
 * unless they waited before it.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/output.h"
#include "output_timeline.h"
#include "writer_child.h"

namespace
{

/* A restore's lines, and its platform calls after the first and the last. */
const std::vector<std::string> lines = {
    "Restore mode, readed value 30\n",
    "Setting up LcdSleepTime to 30 ...\n",
    " napglow sets the display sleep time through the phone's power manager.\n",
};
const std::string allLines = lines[0] + lines[1] + lines[2];
/* What a platform library that prints leaves in stdio's buffer in each call. */
const std::string libraryLine = "libezxpm: display sleep time set\n";
const std::string withLibraryLines = lines[0] + libraryLine + lines[1] + lines[2] + libraryLine;

enum CallersAlarm { AlarmCaught, AlarmDefault, AlarmIgnored, AlarmCaughtAndBlocked };

/* Another process, as a SIGALRM's sender; and the budget's time. */
const pid_t sender = 4242;
const long long budgetUs = secondUs;
const long long repeatUs = 10 * msUs;

struct TimelineRow {
    const char *name;
    OutputTimeline output = {};
    CallersAlarm alarm = AlarmCaught;
    long long timerUs = 0; /* the caller's timer, armed before the lines; 0: none */
    long long timerIntervalUs = 0;
    bool pipeWaiting = false;   /* the caller blocked SIGPIPE, and one waits */
    bool libraryPrints = false; /* the platform calls leave libraryLine in stdio's buffer */
    /* What the row must show: */
    std::string written = allLines;
    long long tookUs = 0;
    std::string rings = ""; /* what the caller's handler got, after the lines: "CODE PID, ..." */
    std::string timerAfter = "off";
    bool setAside = false; /* standard output was replaced by the placeholder */
    std::string pending = "";
    bool killedBySigalrm = false;
};

void PrintTo(const TimelineRow &row, std::ostream *out)
{
    *out << row.name;
}

PlayedSignal during(int code, pid_t pid = sender)
{
    return PlayedSignal{100 * msUs, code, pid};
}

const TimelineRow rows[] = {
    /* The budget: one second for all lines, counted while they wait. */
    {.name = "LinesTaken", .output = {}},
    {.name = "RoomAfter200ms", .output = {.roomAtUs = 200 * msUs}, .tookUs = 200 * msUs},
    {.name = "FullOutputCutOffAtTheSecond",
     .output = {.roomAtUs = -1},
     .written = "",
     .tookUs = budgetUs,
     .setAside = true},
    /* A write entered just after the ring that ended the budget is cut off by the next. */
    {.name = "BudgetRunsOutAsTheWriteBegins",
     .output = {.roomAtUs = -1, .budgetDueAtTheFirstWrite = true},
     .written = "",
     .tookUs = budgetUs + repeatUs,
     .setAside = true},
    {.name = "NonBlockingFullOutputWaitsInPoll",
     .output = {.roomAtUs = -1, .nonBlocking = true},
     .written = "",
     .tookUs = budgetUs,
     .setAside = true},
    {.name = "NonBlockingRoomAfter200ms",
     .output = {.roomAtUs = 200 * msUs, .nonBlocking = true},
     .tookUs = 200 * msUs},
    /* The last write taken as the budget runs out: its ring, still waiting, is the budget's. */
    {.name = "BudgetRunsOutAsAWriteIsTaken",
     .output = {.roomAtUs = budgetUs},
     .written = lines[0],
     .tookUs = budgetUs,
     .setAside = true},
    {.name = "BudgetRingWithoutARecord",
     .output = {.roomAtUs = -1, .ringsWithoutARecord = true},
     .written = "",
     .tookUs = budgetUs,
     .setAside = true},

    /* A write that fails, or takes nothing, sets standard output aside. */
    {.name = "WriteTakesNothing",
     .output = {.takesNothing = true},
     .written = "",
     .setAside = true},
    {.name = "ReaderGone", .output = {.error = EPIPE}, .written = "", .setAside = true},
    {.name = "PastTheSizeLimit", .output = {.error = EFBIG}, .written = "", .setAside = true},
    {.name = "OtherError", .output = {.error = EIO}, .written = "", .setAside = true},
    /* A SIGPIPE that waited before the line still waits after it. */
    {.name = "ReaderGoneWithSigpipeWaiting",
     .output = {.error = EPIPE},
     .pipeWaiting = true,
     .written = "",
     .setAside = true,
     .pending = "SIGPIPE"},

    /* The caller's timer runs on, less the line's time. */
    {.name = "CallersTimerRunsOn",
     .output = {.roomAtUs = 200 * msUs},
     .timerUs = 3 * secondUs,
     .tookUs = 200 * msUs,
     .timerAfter = "2800000/0"},
    {.name = "CallersTimerKeepsItsInterval",
     .output = {.roomAtUs = 200 * msUs},
     .timerUs = 3 * secondUs,
     .timerIntervalUs = 500 * msUs,
     .tookUs = 200 * msUs,
     .timerAfter = "2800000/500000"},
    {.name = "CallersTimerWithLessThanASecondLeft",
     .output = {.roomAtUs = 100 * msUs},
     .timerUs = 500 * msUs,
     .tookUs = 100 * msUs,
     .timerAfter = "400000/0"},
    {.name = "CallersTimerDueAsTheLineEnds",
     .output = {.roomAtUs = 200 * msUs},
     .timerUs = 200 * msUs,
     .tookUs = 200 * msUs,
     .rings = "SI_KERNEL 0",
     .timerAfter = "1/0"},
    {.name = "CallersTimerDueDuringTheLine",
     .output = {.roomAtUs = 200 * msUs},
     .timerUs = 100 * msUs,
     .tookUs = 200 * msUs,
     .rings = "SI_KERNEL 0",
     .timerAfter = "1/0"},

    /* No order of a ring and the line's taking of the timer makes a ring the budget's. */
    {.name = "CallersTimerDueAsTheLineTakesTheTimer",
     .output = {.callersTimerDueAtTheFirstTimerCall = true},
     .timerUs = 3 * secondUs,
     .rings = "SI_KERNEL 0"},
    {.name = "KillAsTheBudgetIsArmed",
     .output = {.sentAsTheBudgetIsArmed = {0, SI_USER, sender}},
     .rings = "SI_USER 4242"},
    {.name = "PosixTimerRingAsTheBudgetIsArmed",
     .output = {.sentAsTheBudgetIsArmed = {0, SI_TIMER, 0}},
     .rings = "SI_TIMER 0"},

    /* Another's SIGALRM while a line waits: it reaches the caller with its record. */
    {.name = "PosixTimerRingDuringALine",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_TIMER, 0)}},
     .tookUs = 300 * msUs,
     .rings = "SI_TIMER 0"},
    {.name = "ThreadSignalDuringALine",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_TKILL)}},
     .tookUs = 300 * msUs,
     .rings = "SI_TKILL 4242"},
    {.name = "QueuedSignalDuringALine",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_QUEUE)}},
     .tookUs = 300 * msUs,
     .rings = "SI_QUEUE 4242"},
    {.name = "KillDuringALine",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_USER)}},
     .tookUs = 300 * msUs,
     .rings = "SI_USER 4242"},
    /* Several during one line arrive as one, as a blocked standard signal does. */
    {.name = "TwoSignalsDuringALine",
     .output = {.roomAtUs = 300 * msUs,
                .signals = {during(SI_QUEUE), {150 * msUs, SI_USER, sender}}},
     .tookUs = 300 * msUs,
     .rings = "SI_QUEUE 4242"},
    /* ...and meets the action the caller has: its default ends it, as it ends any program. */
    {.name = "KillDuringALineToTheDefaultAction",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_USER)}},
     .alarm = AlarmDefault,
     .written = lines[0],
     .tookUs = 300 * msUs,
     .killedBySigalrm = true},
    {.name = "KillDuringALineIgnored",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_USER)}},
     .alarm = AlarmIgnored,
     .tookUs = 300 * msUs},
    /* What the library left in stdio's buffer goes out after each call, under the same rules. */
    {.name = "LibraryOutputStandsBetweenTheLines",
     .output = {},
     .libraryPrints = true,
     .written = withLibraryLines},
    {.name = "LibraryOutputAfterTheOutputWasSetAside",
     .output = {.error = EPIPE},
     .libraryPrints = true,
     .written = "",
     .setAside = true},
    {.name = "LibraryOutputMeetsAReaderGone",
     .output = {.error = EPIPE, .errorFromWrite = 5},
     .libraryPrints = true,
     .written = lines[0] + libraryLine + lines[1] + lines[2],
     .setAside = true},
    {.name = "LibraryOutputAfterTheBudgetRanOut",
     .output = {.roomAtUs = budgetUs},
     .libraryPrints = true,
     .written = lines[0],
     .tookUs = budgetUs,
     .setAside = true},
    {.name = "KillDuringALineBlocked",
     .output = {.roomAtUs = 300 * msUs, .signals = {during(SI_USER)}},
     .alarm = AlarmCaughtAndBlocked,
     .tookUs = 300 * msUs,
     .pending = "SIGALRM"},
};

/* What the caller's handler got: each ring's code and sender. */
std::string callersRings;

const char *codeName(int code)
{
    switch (code) {
    case SI_KERNEL:
        return "SI_KERNEL";
    case SI_USER:
        return "SI_USER";
    case SI_QUEUE:
        return "SI_QUEUE";
    case SI_TIMER:
        return "SI_TIMER";
    case SI_TKILL:
        return "SI_TKILL";
    default:
        return "other";
    }
}

/* Appends to callersRings; only while the writer child is between its own calls. */
void noteCallersRing(int /* signal */, siginfo_t *ring, void * /* context */)
{
    callersRings += std::string(callersRings.empty() ? "" : ", ") + codeName(ring->si_code) + " " +
                    std::to_string(ring->si_pid);
}

void startAsTheCaller(const TimelineRow &row)
{
    struct sigaction action = {};
    action.sa_sigaction = noteCallersRing;
    action.sa_flags = SA_SIGINFO;
    if (row.alarm == AlarmCaught || row.alarm == AlarmCaughtAndBlocked)
        sigaction(SIGALRM, &action, nullptr);
    if (row.alarm == AlarmIgnored)
        signal(SIGALRM, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (row.alarm == AlarmCaughtAndBlocked)
        sigaddset(&blocked, SIGALRM);
    if (row.pipeWaiting)
        sigaddset(&blocked, SIGPIPE);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (row.pipeWaiting)
        kill(getpid(), SIGPIPE);
    const struct itimerval timer = {
        {row.timerIntervalUs / secondUs, row.timerIntervalUs % secondUs},
        {row.timerUs / secondUs, row.timerUs % secondUs}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

std::string timerText(const struct itimerval &timer)
{
    if (!timerisset(&timer.it_value))
        return "off";
    return std::to_string(timer.it_value.tv_sec * secondUs + timer.it_value.tv_usec) + "/" +
           std::to_string(timer.it_interval.tv_sec * secondUs + timer.it_interval.tv_usec);
}

/* The names of SIGALRM, SIGPIPE and SIGXFSZ where they wait, blocked. */
std::string pendingText()
{
    sigset_t waiting;
    sigpending(&waiting);
    std::string text;
    for (const int signal : {SIGALRM, SIGPIPE, SIGXFSZ}) {
        if (sigismember(&waiting, signal) == 1)
            text += std::string(text.empty() ? "" : " ") + "SIG" + sigabbrev_np(signal);
    }
    return text;
}

/* What a row shows, as the child reports it and the parent expects it. */
std::string report(long long tookUs, const std::string &rings, const std::string &timerAfter,
                   bool setAside, const std::string &pending)
{
    return "took " + std::to_string(tookUs) + " us; rings [" + rings + "]; timer " + timerAfter +
           "; " + (setAside ? "set aside" : "still standard output") + "; pending " + pending;
}

/*
 * The C library's stdio writes through a call of its own, not write: the
 * platform library's stdout is made a stream whose writes are the played
 * standard output's.
 */
ssize_t writeToThePlayedOutput(void * /* cookie */, const char *text, std::size_t length)
{
    return write(STDOUT_FILENO, text, length);
}

void playStdio()
{
    cookie_io_functions_t calls = {};
    calls.write = writeToThePlayedOutput;
    stdout = fopencookie(nullptr, "w", calls);
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

/* A platform call: what the library prints stays in stdio's buffer until the tool hands it on. */
void callThePlatform(const TimelineRow &row)
{
    if (row.libraryPrints)
        std::fputs(libraryLine.c_str(), stdout);
    flushPlatformOutput();
}

std::string playRow(const TimelineRow &row)
{
    prepareOutput();
    playOutput(row.output);
    playStdio();
    startAsTheCaller(row);
    const long long start = playedNow();
    for (const std::string &line : lines) {
        linePlayed(true);
        writeOutput(line.data(), line.size());
        if (&line == &lines.front() || &line == &lines.back())
            callThePlatform(row);
        linePlayed(false);
    }
    const long long took = playedNow() - start;
    struct itimerval timer;
    getitimer(ITIMER_REAL, &timer);
    const std::string timerAfter = timerText(timer);
    letTimePass(msUs);
    return report(took, callersRings, timerAfter, !stillThePlayedOutput(), pendingText());
}

class LineTimeline : public ::testing::TestWithParam<TimelineRow>
{
};

TEST_P(LineTimeline, TakesItsTimeAndPassesOnWhatIsNotItsOwn)
{
    const TimelineRow &row = GetParam();
    const WriterRun run = runWriter([&row] { return playRow(row); }, false, 0);
    ASSERT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == waitedForEverStatus)
        << "the writer waited for ever";
    ASSERT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == spunStatus)
        << "the writer called write and poll without end while nothing changed";
    if (row.killedBySigalrm) {
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM)
            << "writer status " << run.status;
    } else {
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "writer status " << run.status;
        EXPECT_EQ(run.report,
                  report(row.tookUs, row.rings, row.timerAfter, row.setAside, row.pending));
    }
    EXPECT_EQ(run.written, row.written);
}

INSTANTIATE_TEST_SUITE_P(Table, LineTimeline, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<TimelineRow> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
