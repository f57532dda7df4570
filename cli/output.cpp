#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "output.h"

/*
 * The most time that the tool's own writes may take, summed over a run's
 * lines. The real-time interval timer counts it, armed only while the tool
 * writes: it needs no clock of the C library (the phone's has no monotonic
 * one), it runs on while the tool is stopped, and its SIGALRM cuts off a
 * write that standard output holds up. What it has left when a write is
 * done is what the next one gets.
 */
static const time_t outputBudgetSeconds = 1;
/*
 * Once the budget is spent the alarm rings again at this pace, so that a
 * write entered just after a ring, which that ring could not interrupt, is
 * cut off by the next one.
 */
static const suseconds_t alarmRepeatMicroseconds = 10000;

static struct timeval budgetLeft = {outputBudgetSeconds, 0};
static volatile sig_atomic_t outOfTime = 0;
/*
 * Standard output refused one of the tool's writes (an error, or the budget
 * spent): from then on descriptor 1 is the placeholder, for the platform
 * library's writes too, and the tool writes nothing more.
 */
static bool refused = false;
/*
 * The first SIGALRM that was not the budget's, taken while the tool wrote:
 * several arrive as one, as a blocked standard signal does.
 */
static volatile sig_atomic_t foreignTaken = 0;
static siginfo_t foreignRing;

/*
 * How the process stood when the tool's write began: what is put back
 * before it ends. One write at a time, in a single-threaded tool.
 */
static sigset_t foundMask;
static sigset_t foundPending;
static struct sigaction foundAlarmAction;
static struct itimerval foundTimer;

/*
 * The signals a write of the tool's may raise: SIGPIPE (a reader that has
 * gone) and SIGXFSZ (a file past its size limit). Blocked while it writes,
 * they turn into write errors instead of ending the tool before its
 * platform call; their actions are never touched, and one that was waiting
 * when the write began still waits after it.
 */
static const int writeSignals[] = {SIGPIPE, SIGXFSZ};
static const std::size_t writeSignalCount = sizeof writeSignals / sizeof writeSignals[0];

/*
 * Whether a SIGALRM is the interval timer's ring: the kernel sends it
 * itself (SI_KERNEL), or, on Linux 2.4 with its queue of signal records
 * full, without a record, which reads as SI_USER from pid 0. A POSIX
 * timer's ring (SI_TIMER, whose pid field holds the timer's id), a
 * thread's (SI_TKILL), a queued signal (SI_QUEUE) and a process's kill
 * (SI_USER with its pid) are another's.
 */
static bool isTimerRing(const siginfo_t *ring)
{
    return ring->si_code == SI_KERNEL || (ring->si_code == SI_USER && ring->si_pid == 0);
}

static void keepForeignRing(const siginfo_t *ring)
{
    if (foreignTaken == 0) {
        foreignRing = *ring;
        foreignTaken = 1;
    }
}

/*
 * While the tool writes, the interval timer is the budget's alone, so its
 * ring is the budget's end. Any other SIGALRM only ends the write's wait,
 * and is kept to be passed on.
 */
static void noteRing(const siginfo_t *ring)
{
    if (isTimerRing(ring))
        outOfTime = 1;
    else
        keepForeignRing(ring);
}

static void onAlarm(int /* signal */, siginfo_t *ring, void * /* context */)
{
    noteRing(ring);
}

static void changeMask(int how, int signal)
{
    sigset_t one;
    (void)sigemptyset(&one);
    (void)sigaddset(&one, signal);
    (void)sigprocmask(how, &one, NULL);
}

/* Takes a signal that waits, blocked, if there is one, with what it says of its sender. */
static bool takeWaiting(int signal, siginfo_t *ring)
{
    static const struct timespec noWait = {0, 0};
    sigset_t one;
    (void)sigemptyset(&one);
    (void)sigaddset(&one, signal);
    return sigtimedwait(&one, ring, &noWait) == signal;
}

/* Takes SIGALRM for the budget's ring; no SA_RESTART: a ring cuts the write off. */
static void takeAlarm()
{
    struct sigaction ring;
    ring.sa_sigaction = onAlarm;
    (void)sigemptyset(&ring.sa_mask);
    ring.sa_flags = SA_SIGINFO;
    (void)sigaction(SIGALRM, &ring, &foundAlarmAction);
}

/* Arms the timer with what is left of the budget. */
static void startBudget()
{
    struct itimerval budget;
    budget.it_value = budgetLeft;
    budget.it_interval.tv_sec = 0;
    budget.it_interval.tv_usec = alarmRepeatMicroseconds;
    (void)setitimer(ITIMER_REAL, &budget, NULL);
}

static const struct itimerval disarmed = {{0, 0}, {0, 0}};

/*
 * Disarms the timer and keeps what is left of the budget for the next
 * write. Called with SIGALRM blocked: a ring still waiting (it came after
 * the block, or valgrind, which hands signals over late, still holds it) is
 * taken here and counts as the handler would count it, so it never meets
 * the action put back. Returns the time the write took, as the timer
 * counted it (the whole budget, once it is spent).
 */
static struct timeval stopBudget()
{
    struct itimerval left;
    (void)setitimer(ITIMER_REAL, &disarmed, &left);
    siginfo_t ring;
    if (takeWaiting(SIGALRM, &ring))
        noteRing(&ring);
    struct timeval spent = budgetLeft;
    if (outOfTime == 0) {
        timersub(&budgetLeft, &left.it_value, &spent);
        budgetLeft = left.it_value;
    }
    return spent;
}

/*
 * A timer that was running when the write began (armed by whoever started
 * the tool, or by the platform library) runs on as if the write had not
 * borrowed it: less the time the write took. One that fell due meanwhile
 * rings at once, after the write.
 */
static void resumeTimer(const struct timeval *spent)
{
    if (!timerisset(&foundTimer.it_value))
        return;
    struct itimerval rest = foundTimer;
    timersub(&foundTimer.it_value, spent, &rest.it_value);
    if (rest.it_value.tv_sec < 0 || !timerisset(&rest.it_value)) {
        rest.it_value.tv_sec = 0;
        rest.it_value.tv_usec = 1;
    }
    (void)setitimer(ITIMER_REAL, &rest, NULL);
}

/* Drops a SIGPIPE or SIGXFSZ that the write raised; one that waited before it stays. */
static void dropWriteSignals()
{
    siginfo_t raised;
    for (std::size_t i = 0; i < writeSignalCount; i++) {
        if (sigismember(&foundPending, writeSignals[i]) != 1)
            (void)takeWaiting(writeSignals[i], &raised);
    }
}

/*
 * Sends a SIGALRM that the tool took but that was not its own to the
 * process again, with the record it came with, as soon as the write is
 * done: process-directed, so that its owner gets it as from its sender, a
 * handler of the platform library's or one of its threads waiting in
 * sigwaitinfo. Linux 2.4 takes a record from a process for itself only
 * with a negative code (a queued signal, a POSIX timer's, a thread's); a
 * kill's or the timer's is sent again as a kill, from the tool.
 */
static void passOnForeignRing()
{
    if (foreignTaken == 0)
        return;
    foreignTaken = 0;
    const pid_t self = getpid();
    if (syscall(SYS_rt_sigqueueinfo, self, SIGALRM, &foreignRing) != 0)
        (void)kill(self, SIGALRM);
}

/*
 * What fills a closed standard descriptor, and takes standard output's
 * place once it has refused a write: /dev/null, or, where there is none (a
 * minimal /dev at boot, a chroot), the root folder opened read-only, which
 * takes no line: a write to it fails.
 */
static int openPlaceholder()
{
    const int fd = open("/dev/null", O_RDWR);
    return fd >= 0 ? fd : open("/", O_RDONLY);
}

/*
 * Standard output refused a write: the placeholder takes descriptor 1, so
 * that the platform library's own writes meet no dead reader, full pipe
 * or size limit either.
 */
static void refuseOutput()
{
    refused = true;
    const int placeholder = openPlaceholder(); /* never 1: descriptor 1 is open */
    if (placeholder >= 0) {
        (void)dup2(placeholder, STDOUT_FILENO);
        (void)close(placeholder);
    }
}

/*
 * Takes over what a write of the tool's needs: SIGPIPE and SIGXFSZ
 * blocked, SIGALRM and the interval timer for the budget. Everything is
 * blocked while it is set up. The timer found running is stopped before a
 * SIGALRM that waits is looked for, so that every ring of it comes before
 * the budget's timer starts and is known for not being the budget's.
 */
static void beginOwnWrite()
{
    sigset_t lineSignals;
    (void)sigemptyset(&lineSignals);
    (void)sigaddset(&lineSignals, SIGALRM);
    for (std::size_t i = 0; i < writeSignalCount; i++)
        (void)sigaddset(&lineSignals, writeSignals[i]);
    (void)sigprocmask(SIG_BLOCK, &lineSignals, &foundMask);
    (void)sigpending(&foundPending);
    takeAlarm();
    (void)setitimer(ITIMER_REAL, &disarmed, &foundTimer);
    /*
     * A repeating timer whose ring waits to be taken reads as stopped: the
     * kernel sets it going again for an interval only once the ring is
     * taken, as it is here.
     */
    if (!timerisset(&foundTimer.it_value))
        foundTimer.it_value = foundTimer.it_interval;
    siginfo_t waiting;
    if (takeWaiting(SIGALRM, &waiting))
        keepForeignRing(&waiting);
    startBudget();
    changeMask(SIG_UNBLOCK, SIGALRM);
}

/*
 * Puts back, before the tool's write returns, all that it took over, as
 * it found it, and passes on a SIGALRM that was not the budget's. A write
 * that standard output did not take whole refuses it for good.
 */
static void endOwnWrite(bool taken)
{
    changeMask(SIG_BLOCK, SIGALRM);
    const struct timeval spent = stopBudget();
    dropWriteSignals();
    (void)sigaction(SIGALRM, &foundAlarmAction, NULL);
    resumeTimer(&spent);
    passOnForeignRing();
    (void)sigprocmask(SIG_SETMASK, &foundMask, NULL);
    if (!taken || outOfTime != 0)
        refuseOutput();
}

/* Waits until a standard output opened non-blocking takes a write, or the alarm rings. */
static void waitForRoom()
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    (void)poll(&out, 1, -1);
}

/* Writes all of text, looping on short writes; whether it all went out before an error or the
 * budget's end. */
static bool writeWhole(const char *text, std::size_t length)
{
    while (length > 0 && outOfTime == 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            waitForRoom();
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return length == 0;
}

/*
 * Lines go out unbuffered, each whole and at once, so every line is out
 * before the platform acts. All of the tool's writes share the budget: a
 * line that standard output has not taken when it is spent (a reader that
 * has stopped, or reads in slow bursts, or another writer that takes the
 * room first) is cut off where it stands. Once standard output has refused
 * a write, every later line is dropped.
 */
void writeOutput(const char *text, std::size_t length)
{
    if (refused)
        return;
    beginOwnWrite();
    endOwnWrite(writeWhole(text, length));
}

void flushPlatformOutput()
{
    if (refused)
        return;
    beginOwnWrite();
    endOwnWrite(std::fflush(stdout) == 0);
}

/*
 * Started with descriptor 0, 1 or 2 closed, the next file opened (the
 * settings file, or one of the platform library's) would take its number,
 * and a line meant for standard output could land in it. Each gap is filled
 * first: open returns the lowest free descriptor.
 */
void prepareOutput()
{
    int fd = openPlaceholder();
    while (fd >= 0 && fd <= STDERR_FILENO)
        fd = openPlaceholder();
    if (fd > STDERR_FILENO)
        (void)close(fd);
}
