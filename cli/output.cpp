#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "output.h"

/*
 * The most time that the tool's own writes may take, summed over a run's
 * lines. The real-time interval timer counts it, armed only while a line is
 * written: it needs no clock of the C library (the phone's has no monotonic
 * one), it runs on while the tool is stopped, and its SIGALRM cuts off a
 * write that standard output holds up. What it has left when a line is out
 * is what the next line gets.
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
/* A SIGALRM that is not the budget's came while a line was written: it is passed on after it. */
static volatile sig_atomic_t foreignAlarm = 0;

/*
 * What a line's write takes over: SIGALRM for the budget, and SIGPIPE and
 * SIGXFSZ, ignored, so that a reader that has gone or a file past its size
 * limit turns into a write error, which is ignored, instead of ending the
 * tool before its platform call. Everything else, and everything between
 * lines (the platform calls above all), is as the tool was started.
 */
static const int lineSignals[] = {SIGALRM, SIGPIPE, SIGXFSZ};
static const std::size_t lineSignalCount = sizeof lineSignals / sizeof lineSignals[0];

/*
 * While a line is written the interval timer is the budget's, so a ring
 * that no process sent (the kernel's timer: si_code SI_KERNEL, pid 0; or,
 * with the kernel's queue of signal records full, SI_USER with pid 0) is
 * the budget's end. A SIGALRM that a process sent only ends the write's wait.
 */
static void noteAlarm(int /* signal */, siginfo_t *ring, void * /* context */)
{
    if (ring->si_pid == 0)
        outOfTime = 1;
    else
        foreignAlarm = 1;
}

static void maskLineSignals(int how, sigset_t *found)
{
    sigset_t signals;
    (void)sigemptyset(&signals);
    for (std::size_t i = 0; i < lineSignalCount; i++)
        (void)sigaddset(&signals, lineSignals[i]);
    (void)sigprocmask(how, &signals, found);
}

/* Takes a SIGALRM that waits, blocked, if there is one, with what it says of its sender. */
static bool takeWaitingAlarm(siginfo_t *ring)
{
    static const struct timespec noWait = {0, 0};
    sigset_t alarmOnly;
    (void)sigemptyset(&alarmOnly);
    (void)sigaddset(&alarmOnly, SIGALRM);
    return sigtimedwait(&alarmOnly, ring, &noWait) == SIGALRM;
}

/* Installs the line's actions, keeping those found. Called with the signals blocked. */
static void takeLineSignals(struct sigaction found[])
{
    struct sigaction ignore;
    ignore.sa_handler = SIG_IGN;
    (void)sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    struct sigaction ring = ignore;
    ring.sa_sigaction = noteAlarm;
    ring.sa_flags = SA_SIGINFO; /* no SA_RESTART: a ring cuts the write off */
    for (std::size_t i = 0; i < lineSignalCount; i++)
        (void)sigaction(lineSignals[i], lineSignals[i] == SIGALRM ? &ring : &ignore, &found[i]);
}

static void putBackLineSignals(const struct sigaction found[])
{
    for (std::size_t i = 0; i < lineSignalCount; i++)
        (void)sigaction(lineSignals[i], &found[i], NULL);
}

/* Arms the timer with what is left of the budget; found receives the timer as it was. */
static void startBudget(struct itimerval *found)
{
    struct itimerval budget;
    budget.it_value = budgetLeft;
    budget.it_interval.tv_sec = 0;
    budget.it_interval.tv_usec = alarmRepeatMicroseconds;
    (void)setitimer(ITIMER_REAL, &budget, found);
}

/*
 * Disarms the timer and keeps what is left of the budget for the next
 * line. Called with the signals blocked: a ring still waiting (it came
 * after they were blocked, or valgrind, which hands signals over late,
 * still holds it) is taken here and counts as the handler would count it,
 * so it never meets the action put back. Returns the time the line took,
 * as the timer counted it (the whole budget, once it is spent).
 */
static struct timeval stopBudget()
{
    static const struct itimerval disarmed = {{0, 0}, {0, 0}};
    struct itimerval left;
    (void)setitimer(ITIMER_REAL, &disarmed, &left);
    siginfo_t ring;
    if (takeWaitingAlarm(&ring))
        noteAlarm(SIGALRM, &ring, NULL);
    struct timeval spent = budgetLeft;
    if (outOfTime == 0) {
        timersub(&budgetLeft, &left.it_value, &spent);
        budgetLeft = left.it_value;
    }
    return spent;
}

/*
 * A timer that was running when the line began (armed by whoever started
 * the tool, or by the platform library) runs on as if the line had not
 * borrowed it: less the time the line took. One that fell due meanwhile
 * rings at once, after the line.
 */
static void resumeTimer(const struct itimerval *found, const struct timeval *spent)
{
    if (!timerisset(&found->it_value))
        return;
    struct itimerval rest = *found;
    timersub(&found->it_value, spent, &rest.it_value);
    if (rest.it_value.tv_sec < 0 || !timerisset(&rest.it_value)) {
        rest.it_value.tv_sec = 0;
        rest.it_value.tv_usec = 1;
    }
    (void)setitimer(ITIMER_REAL, &rest, NULL);
}

/* Waits until a standard output opened non-blocking takes a write, or the alarm rings. */
static void waitForRoom()
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    (void)poll(&out, 1, -1);
}

/* Writes all of text, looping on short writes, until an error or the budget's end. */
static void writeWhole(const char *text, std::size_t length)
{
    while (length > 0 && outOfTime == 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            waitForRoom();
        } else if (written == 0 || errno != EINTR) {
            break;
        }
    }
}

/*
 * Lines go out unbuffered, each whole and at once, so every line is out
 * before the platform acts; a write error is ignored. All of them share the
 * budget: a line that standard output has not taken when it is spent (a
 * reader that has stopped, or reads in slow bursts, or another writer that
 * takes the room first) is cut off where it stands, and every later one is
 * dropped. The signals' actions, the signal mask and the interval timer are
 * the line's only while it is written: before it returns, each is put back
 * as it was found, and a SIGALRM that was not the budget's is raised again.
 */
void writeOutput(const char *text, std::size_t length)
{
    if (outOfTime != 0)
        return;
    sigset_t foundMask;
    maskLineSignals(SIG_BLOCK, &foundMask);
    struct sigaction foundActions[lineSignalCount];
    takeLineSignals(foundActions);
    /* Waiting already (blocked where the tool was started, and rung or sent): not the budget's. */
    siginfo_t waiting;
    if (takeWaitingAlarm(&waiting))
        foreignAlarm = 1;
    struct itimerval foundTimer;
    startBudget(&foundTimer);
    maskLineSignals(SIG_UNBLOCK, NULL);

    writeWhole(text, length);

    maskLineSignals(SIG_BLOCK, NULL);
    const struct timeval spent = stopBudget();
    putBackLineSignals(foundActions);
    resumeTimer(&foundTimer, &spent);
    if (foreignAlarm != 0) {
        foreignAlarm = 0;
        (void)raise(SIGALRM);
    }
    (void)sigprocmask(SIG_SETMASK, &foundMask, NULL);
}

/*
 * What fills a closed standard descriptor: /dev/null, or, where there is
 * none (a minimal /dev at boot, a chroot), the root folder opened read-only,
 * which takes no line: a write to it fails.
 */
static int openPlaceholder()
{
    const int fd = open("/dev/null", O_RDWR);
    return fd >= 0 ? fd : open("/", O_RDONLY);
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
