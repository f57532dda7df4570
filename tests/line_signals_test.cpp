/*
 * writeOutput takes over SIGALRM, SIGPIPE, SIGXFSZ and the interval timer
 * only while it writes a line: afterwards their actions, the signal mask
 * and a timer of the caller's are as it found them, whether the line went
 * out or was cut off. A SIGALRM that is not the budget's (the caller's
 * timer falling due, one that another process sends, one already waiting)
 * never cuts a line short, and reaches the caller once the line is out.
 */
#include <csignal>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/output.h"
#include "writer_child.h"

namespace
{

const std::string line = "Restore mode, readed value 30\n";

volatile sig_atomic_t callerRings = 0;

void countRing(int /* signal */)
{
    callerRings = callerRings + 1;
}

const int lineSignals[] = {SIGALRM, SIGPIPE, SIGXFSZ};
const char *const lineSignalNames[] = {"SIGALRM", "SIGPIPE", "SIGXFSZ"};

/* What the line's signals and the interval timer are, as text. */
std::string signalState()
{
    std::ostringstream state;
    sigset_t blocked;
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&waiting);
    for (std::size_t i = 0; i < sizeof lineSignals / sizeof lineSignals[0]; i++) {
        struct sigaction action;
        sigaction(lineSignals[i], nullptr, &action);
        state << lineSignalNames[i] << " "
              << (action.sa_handler == SIG_DFL     ? "default"
                  : action.sa_handler == SIG_IGN   ? "ignored"
                  : action.sa_handler == countRing ? "the caller's"
                                                   : "another's")
              << ((action.sa_flags & SA_RESTART) != 0 ? " restarting" : "")
              << (sigismember(&blocked, lineSignals[i]) == 1 ? " blocked" : "")
              << (sigismember(&waiting, lineSignals[i]) == 1 ? " waiting" : "") << "; ";
    }
    struct itimerval timer;
    getitimer(ITIMER_REAL, &timer);
    /* A repeating timer whose ring waits, blocked, reads as 0 until the ring is taken. */
    state << (timerisset(&timer.it_value) || timerisset(&timer.it_interval) ? "timer on"
                                                                            : "timer off");
    return state.str();
}

void installCallersHandler(int flags)
{
    struct sigaction caller = {};
    caller.sa_handler = countRing;
    caller.sa_flags = flags;
    sigaction(SIGALRM, &caller, nullptr);
}

void block(int signal)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    sigprocmask(SIG_BLOCK, &one, nullptr);
}

/* How SIGALRM stands when the writer starts. */
enum AlarmAtStart { AlarmDefault, AlarmIgnored, AlarmCaught };

struct StartCase {
    const char *name;
    AlarmAtStart alarm;
    bool othersIgnored; /* SIGPIPE and SIGXFSZ */
    bool allBlocked;
    bool filled; /* standard output takes nothing: the line is cut off */
};

void PrintTo(const StartCase &row, std::ostream *out)
{
    *out << row.name;
}

const StartCase startCases[] = {
    {"AsAPlainProgram", AlarmDefault, false, false, false},
    {"AsAPlainProgramOutputFull", AlarmDefault, false, false, true},
    {"AlarmCaughtOutputFull", AlarmCaught, false, false, true},
    {"AlarmIgnoredOutputFull", AlarmIgnored, false, false, true},
    {"AllBlockedOutputFull", AlarmDefault, false, true, true},
    {"PipeAndSizeLimitIgnored", AlarmDefault, true, false, false},
};

/* The state before the lines, after the first and after the second, and the caller's rings. */
std::string twoLinesFrom(const StartCase &row)
{
    if (row.alarm == AlarmIgnored)
        signal(SIGALRM, SIG_IGN);
    if (row.alarm == AlarmCaught)
        installCallersHandler(SA_RESTART);
    if (row.othersIgnored) {
        signal(SIGPIPE, SIG_IGN);
        signal(SIGXFSZ, SIG_IGN);
    }
    if (row.allBlocked) {
        for (const int signal : lineSignals)
            block(signal);
    }
    prepareOutput();
    std::string states = signalState() + "\n";
    for (int i = 0; i < 2; i++) {
        writeOutput(line.data(), line.size());
        states += signalState() + "\n";
    }
    return states + "rings " + std::to_string(callerRings);
}

class LineSignalsPutBack : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(LineSignalsPutBack, AsFoundAfterEachLine)
{
    const StartCase &row = GetParam();
    const WriterRun run = runWriter([&row] { return twoLinesFrom(row); }, row.filled, -1);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "writer status " << run.status;
    std::istringstream states(run.report);
    std::string before;
    std::getline(states, before);
    for (const char *after : {"after the first line", "after the second line"}) {
        std::string state;
        std::getline(states, state);
        EXPECT_EQ(state, before) << after;
    }
    std::string rings;
    std::getline(states, rings);
    EXPECT_EQ(rings, "rings 0") << "the budget's alarm reached the caller's handler";
    EXPECT_EQ(run.written, row.filled ? "" : line + line);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSignalsPutBack, ::testing::ValuesIn(startCases),
                         [](const ::testing::TestParamInfo<StartCase> &info) {
                             return std::string(info.param.name);
                         });

/*
 * A SIGALRM that is not the budget's, while two lines wait on a full
 * standard output: the caller's timer, one that another process sends, or
 * one already waiting when the lines begin (SIGALRM blocked, and the
 * caller's timer rang).
 */
struct RingCase {
    const char *name;
    int timerMs;      /* the caller's timer falls due after this long, when not 0 */
    int sentAfterMs;  /* another process sends SIGALRM after this long, when not 0 */
    bool waiting;     /* one is waiting, blocked, when the lines begin */
    int drainAfterMs; /* the output is read from then on; never, when negative */
    bool caught;      /* the caller has a handler for SIGALRM; otherwise it is default */
    std::string expected;
    int intervalMs = 0; /* the caller's timer repeats at this pace, when not 0 */
};

void PrintTo(const RingCase &row, std::ostream *out)
{
    *out << row.name;
}

/* A ring that falls due while a line is written is the caller's this soon after the line. */
const int ringSettleMs = 50;
/* The caller's timer, for a SIGALRM already waiting: it rings at once, while blocked. */
const int waitingTimerMs = 1;

const RingCase ringCases[] = {
    {"CallersTimerFallsDueDuringALine", 200, 0, false, 500, true,
     "rings 1, SIGALRM the caller's; timer off"},
    {"AnotherProcessSendsOneDuringALine", 0, 200, false, 500, true,
     "rings 1, SIGALRM the caller's; timer off"},
    /* The line's end hands it to SIGALRM's default action, as if no line had been written. */
    {"AnotherProcessSendsOneToADefaultAction", 0, 200, false, 500, false, "killed by SIGALRM"},
    {"OneAlreadyWaiting", waitingTimerMs, 0, true, 0, true,
     "rings 0, SIGALRM the caller's blocked waiting; timer off"},
    /* The budget borrowed the caller's timer for its second: it runs on, less that second. */
    {"CallersTimerRunsOn", 3000, 0, false, -1, true,
     "rings 0, SIGALRM the caller's; timer on, due in 1.9 to 2 s"},
    /*
     * A repeating timer whose ring waits, blocked, reads as stopped until
     * the ring is taken: taken by the line, the ring waits again after it,
     * and the timer goes on.
     */
    {"CallersRepeatingTimerWithItsRingWaiting", waitingTimerMs, 0, true, 0, true,
     "rings 0, SIGALRM the caller's blocked waiting; timer on, repeating every 1 ms",
     waitingTimerMs},
};

/* The caller's rings, SIGALRM's action and mask, and its timer, after two lines. */
std::string ringDuringTwoLines(const RingCase &row)
{
    if (row.caught)
        installCallersHandler(0);
    const pid_t sender = row.sentAfterMs == 0 ? -1 : fork();
    if (sender == 0) {
        usleep(static_cast<useconds_t>(row.sentAfterMs) * 1000);
        kill(getppid(), SIGALRM);
        _exit(0);
    }
    if (row.waiting)
        block(SIGALRM);
    const struct itimerval timer = {{0, row.intervalMs * 1000},
                                    {row.timerMs / 1000, row.timerMs % 1000 * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    prepareOutput();
    if (row.waiting)
        usleep(ringSettleMs * 1000);
    for (int i = 0; i < 2; i++)
        writeOutput(line.data(), line.size());
    usleep(ringSettleMs * 1000);
    if (sender > 0)
        waitpid(sender, nullptr, 0);
    const std::string state = signalState();
    struct itimerval left;
    getitimer(ITIMER_REAL, &left);
    const double dueIn = left.it_value.tv_sec + left.it_value.tv_usec / 1e6;
    std::string report = "rings " + std::to_string(callerRings) + ", " +
                         state.substr(0, state.find(';')) + state.substr(state.rfind(';'));
    if (timerisset(&left.it_interval))
        report += ", repeating every " + std::to_string(left.it_interval.tv_usec / 1000) + " ms";
    else if (timerisset(&left.it_value))
        report += dueIn >= 1.9 && dueIn <= 2 ? ", due in 1.9 to 2 s"
                                             : ", due in " + std::to_string(dueIn);
    return report;
}

class LineSignalsForeignAlarm : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(LineSignalsForeignAlarm, NeverCutsTheLineAndReachesTheCaller)
{
    const RingCase &row = GetParam();
    const WriterRun run =
        runWriter([&row] { return ringDuringTwoLines(row); }, true, row.drainAfterMs);
    const bool killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM;
    EXPECT_TRUE((WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) || killed)
        << "writer status " << run.status;
    EXPECT_EQ(killed ? "killed by SIGALRM" : run.report, row.expected);
    /* A default action ends the writer once the first line is out. */
    EXPECT_EQ(run.written, row.drainAfterMs < 0 ? "" : killed ? line : line + line);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSignalsForeignAlarm, ::testing::ValuesIn(ringCases),
                         [](const ::testing::TestParamInfo<RingCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
