/*
 * The tool's own process touches nothing of the process's signals and
 * timer while its lines go out: the actions of SIGALRM, SIGPIPE and
 * SIGXFSZ, the signal mask, what waits and a timer of the caller's are as
 * before each line, whether it went out or was cut off, and the budget's
 * ring never reaches the caller. Every SIGALRM that comes while a line
 * waits reaches the caller then, as it reaches a program that writes the
 * line with a bare write(2), with the same record, and cuts no line short;
 * and no handler of the caller's ever sees the writer as a child.
 */
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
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

void setTimer(int ms, int intervalMs)
{
    const struct itimerval timer = {{intervalMs / 1000, intervalMs % 1000 * 1000},
                                    {ms / 1000, ms % 1000 * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

/* One line as the tool writes it: queued, then sent as before a platform call. */
void writeALine()
{
    queueOutput(line.data(), line.size());
    sendOutput();
}

/* How the process stands when the lines begin. */
enum AlarmAtStart { AlarmDefault, AlarmIgnored, AlarmCaught };

struct StartCase {
    const char *name;
    AlarmAtStart alarm;
    bool othersIgnored; /* SIGPIPE and SIGXFSZ */
    bool allBlocked;
    bool filled;     /* standard output takes nothing: the line is cut off */
    int timerMs = 0; /* the caller's timer, far off, when not 0 */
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
    {"CallersTimerRunningOutputFull", AlarmCaught, false, false, true, 60000},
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
    setTimer(row.timerMs, 0);
    prepareOutput();
    std::string states = signalState() + "\n";
    for (int i = 0; i < 2; i++) {
        writeALine();
        states += signalState() + "\n";
    }
    return states + "rings " + std::to_string(callerRings);
}

class LineSignalsUntouched : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(LineSignalsUntouched, AsBeforeAfterEachLine)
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

INSTANTIATE_TEST_SUITE_P(Table, LineSignalsUntouched, ::testing::ValuesIn(startCases),
                         [](const ::testing::TestParamInfo<StartCase> &info) {
                             return std::string(info.param.name);
                         });

/* Who sends a SIGALRM while a line waits, 200 ms into it. */
enum Sender {
    CallersTimer,          /* the caller's one-shot interval timer */
    CallersRepeatingTimer, /* every 2 s */
    KillFromAnother,       /* another process's kill */
    QueuedByAnother,       /* another process's sigqueue */
    ThreadOfTheCaller,     /* a thread of the caller's, pthread_kill (tgkill) */
    PosixTimer,            /* a POSIX timer of the caller's */
    AlreadyWaiting         /* none: one waits, blocked, as the lines begin */
};

struct RingCase {
    const char *name;
    Sender sender;
    bool caught = true;           /* the caller has a handler; otherwise SIGALRM is default */
    bool atTheQueueLimit = false; /* RLIMIT_SIGPENDING 0: no record can be queued */
};

void PrintTo(const RingCase &row, std::ostream *out)
{
    *out << row.name;
}

const RingCase ringCases[] = {
    {"CallersTimer", CallersTimer},
    {"CallersRepeatingTimer", CallersRepeatingTimer},
    {"KillFromAnotherProcess", KillFromAnother},
    {"QueuedByAnotherProcess", QueuedByAnother},
    {"ThreadOfTheCaller", ThreadOfTheCaller},
    {"PosixTimer", PosixTimer},
    {"KillAtTheQueueLimit", KillFromAnother, true, true},
    {"QueuedAtTheQueueLimit", QueuedByAnother, true, true},
    {"ThreadAtTheQueueLimit", ThreadOfTheCaller, true, true},
    {"PosixTimerAtTheQueueLimit", PosixTimer, true, true},
    /* It meets SIGALRM's default action: it ends the caller, as any program. */
    {"KillToTheDefaultAction", KillFromAnother, false},
    /*
     * A repeating timer whose ring waits, blocked, reads as stopped: the
     * kernel sets it going again only once the ring is taken.
     */
    {"RepeatingTimerWithItsRingWaiting", AlreadyWaiting},
};

const int ringAfterMs = 200;
/* The output takes the lines from then on. */
const int drainAfterMs = 500;
const int repeatMs = 2000;

std::string rings;
bool lineWaiting = false;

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
        return "another code";
    }
}

/* Each ring, with its record and whether it came while the line waited. */
void noteRing(int /* signal */, siginfo_t *ring, void * /* context */)
{
    const std::string from = ring->si_code == SI_TIMER  ? ""
                             : ring->si_pid == 0        ? " from pid 0"
                             : ring->si_pid == getpid() ? " from the process"
                                                        : " from another process";
    rings += std::string(codeName(ring->si_code)) + from +
             (lineWaiting ? " while the line waited" : " after the line") + "; ";
}

pthread_t caller;

void *sendFromAThread(void * /* nothing */)
{
    usleep(ringAfterMs * 1000);
    pthread_kill(caller, SIGALRM);
    return nullptr;
}

/* Starts what sends SIGALRM; the thread that sends it, when it is one, in *thread. */
bool startSender(const RingCase &row, pthread_t *thread)
{
    const pid_t parent = getpid();
    switch (row.sender) {
    case CallersTimer:
    case CallersRepeatingTimer:
        setTimer(ringAfterMs, row.sender == CallersRepeatingTimer ? repeatMs : 0);
        return true;
    case KillFromAnother:
    case QueuedByAnother:
        if (fork() == 0) {
            usleep(ringAfterMs * 1000);
            const union sigval value = {7};
            _exit(row.sender == KillFromAnother ? kill(parent, SIGALRM)
                                                : sigqueue(parent, SIGALRM, value));
        }
        return true;
    case ThreadOfTheCaller:
        caller = pthread_self();
        return pthread_create(thread, nullptr, sendFromAThread, nullptr) == 0;
    case PosixTimer: {
        struct sigevent ring = {};
        ring.sigev_notify = SIGEV_SIGNAL;
        ring.sigev_signo = SIGALRM;
        timer_t timer;
        struct itimerspec once = {};
        once.it_value.tv_nsec = ringAfterMs * 1000000L;
        return timer_create(CLOCK_REALTIME, &ring, &timer) == 0 &&
               timer_settime(timer, 0, &once, nullptr) == 0;
    }
    case AlreadyWaiting:
        block(SIGALRM);
        setTimer(1, 1);
        usleep(50 * 1000);
        return true;
    }
    return false;
}

/*
 * Two lines on a full standard output that is read from 500 ms on, a
 * SIGALRM sent 200 ms into the first: the caller's rings, and how SIGALRM
 * and the timer stand afterwards. Written as the tool writes them, or, for
 * what a plain program gets, each with one bare write(2). The sender is
 * started before the queue is limited: a POSIX timer's record is made
 * with the timer.
 */
std::string ringDuringTwoLines(const RingCase &row, bool plain)
{
    struct sigaction caught = {};
    caught.sa_sigaction = noteRing;
    caught.sa_flags = SA_SIGINFO;
    if (row.caught)
        sigaction(SIGALRM, &caught, nullptr);
    prepareOutput();
    pthread_t thread;
    if (!startSender(row, &thread))
        return "no sender";
    const struct rlimit noRecords = {0, 0};
    if (row.atTheQueueLimit && setrlimit(RLIMIT_SIGPENDING, &noRecords) != 0)
        return "no limit";
    for (int i = 0; i < 2; i++) {
        lineWaiting = true;
        if (plain)
            (void)write(STDOUT_FILENO, line.data(), line.size());
        else
            writeALine();
        lineWaiting = false;
    }
    if (row.sender == ThreadOfTheCaller)
        pthread_join(thread, nullptr);
    while (wait(nullptr) > 0)
        continue;
    const std::string state = signalState();
    return rings + state.substr(0, state.find(';')) + state.substr(state.rfind(';'));
}

class LineSignalsForeignAlarm : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(LineSignalsForeignAlarm, ReachesTheCallerAsItReachesAPlainProgram)
{
    const RingCase &row = GetParam();
    const WriterRun plain =
        runWriter([&row] { return ringDuringTwoLines(row, true); }, true, drainAfterMs);
    const WriterRun run =
        runWriter([&row] { return ringDuringTwoLines(row, false); }, true, drainAfterMs);
    EXPECT_EQ(run.status, plain.status) << "the tool's status, and the plain program's";
    EXPECT_EQ(run.report, plain.report);
    if (row.caught && row.sender != AlreadyWaiting) {
        EXPECT_NE(run.report.find("while the line waited"), std::string::npos)
            << "the ring did not come while the line waited: " << run.report;
    }
    const bool ended = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM;
    /* Ended in the first line's wait, its writer ends with it: no line, as the plain write. */
    EXPECT_EQ(run.written, ended ? "" : line + line);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSignalsForeignAlarm, ::testing::ValuesIn(ringCases),
                         [](const ::testing::TestParamInfo<RingCase> &info) {
                             return std::string(info.param.name);
                         });

/* Whether a handler of the caller's, run while the line waits, sees a child; SIGCHLD's rings. */
volatile sig_atomic_t childrenSeen = 0;
volatile sig_atomic_t childRings = 0;

void lookForChildren(int /* signal */)
{
    int status = 0;
    if (waitpid(-1, &status, WNOHANG) >= 0)
        childrenSeen = childrenSeen + 1;
}

void countChildRing(int /* signal */)
{
    childRings = childRings + 1;
}

std::string lookForTheWriter()
{
    struct sigaction looking = {};
    looking.sa_handler = lookForChildren;
    sigaction(SIGALRM, &looking, nullptr);
    struct sigaction counting = {};
    counting.sa_handler = countChildRing;
    sigaction(SIGCHLD, &counting, nullptr);
    setTimer(ringAfterMs, 0);
    prepareOutput();
    writeALine();
    const bool noChildAfter = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    return "children seen " + std::to_string(childrenSeen) + ", SIGCHLD " +
           std::to_string(childRings) + (noChildAfter ? ", no child after" : ", a child after");
}

TEST(LineSignalsNoChild, NoHandlerOfTheCallersSeesTheWriter)
{
    const WriterRun run = runWriter(lookForTheWriter, true, drainAfterMs);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "writer status " << run.status;
    EXPECT_EQ(run.report, "children seen 0, SIGCHLD 0, no child after");
    EXPECT_EQ(run.written, line);
}

} // namespace
