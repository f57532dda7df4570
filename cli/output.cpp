#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "output.h"

/*
 * The most that all of a run's output may delay it, from its first line. The
 * real-time interval timer counts it: it needs no clock of the C library (the
 * phone's has no monotonic one), it runs on while the tool is stopped, and
 * its SIGALRM cuts off a write that standard output holds up.
 */
static const time_t outputBudgetSeconds = 1;
/*
 * Once the budget is spent the alarm rings again at this pace, so that a
 * write entered just after a ring, which that ring could not interrupt, is
 * cut off by the next one.
 */
static const suseconds_t alarmRepeatMicroseconds = 10000;

static volatile sig_atomic_t outOfTime = 0;

static void noteOutOfTime(int /* signal */)
{
    outOfTime = 1;
}

/*
 * SIGALRM is let through only while a line is written, so it never
 * interrupts anything else the tool does, the platform call above all.
 */
static void letAlarmThrough(int how)
{
    sigset_t alarm;
    (void)sigemptyset(&alarm);
    (void)sigaddset(&alarm, SIGALRM);
    (void)sigprocmask(how, &alarm, NULL);
}

static void startOutputBudget()
{
    struct itimerval budget;
    budget.it_value.tv_sec = outputBudgetSeconds;
    budget.it_value.tv_usec = 0;
    budget.it_interval.tv_sec = 0;
    budget.it_interval.tv_usec = alarmRepeatMicroseconds;
    (void)setitimer(ITIMER_REAL, &budget, NULL);
}

/* Waits until a standard output opened non-blocking takes a write, or the alarm rings. */
static void waitForRoom()
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    (void)poll(&out, 1, -1);
}

/*
 * Lines go out unbuffered, each whole and at once, so every line is out
 * before the platform acts; a write error is ignored. All of them share one
 * budget, outputBudgetSeconds from the first: a line that standard output
 * has not taken by then (a reader that has stopped, or reads in slow
 * bursts, or another writer that takes the room first) is cut off where it
 * stands, and every later one is dropped.
 */
void writeOutput(const char *text, std::size_t length)
{
    static bool started = false;
    if (!started) {
        startOutputBudget();
        started = true;
    }
    letAlarmThrough(SIG_UNBLOCK);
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
    letAlarmThrough(SIG_BLOCK);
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
static void fillClosedStandardFiles()
{
    int fd = openPlaceholder();
    while (fd >= 0 && fd <= STDERR_FILENO)
        fd = openPlaceholder();
    if (fd > STDERR_FILENO)
        (void)close(fd);
}

/*
 * A reader of standard output that has gone, or a file past its size limit,
 * would kill the tool with SIGPIPE or SIGXFSZ at its next line, before the
 * call. Ignored, they turn into write errors, which writeOutput ignores.
 * SIGALRM is the output budget's, held back until a line is written; its
 * handler does not restart a write, so a ring cuts the write off.
 */
void prepareOutput()
{
    fillClosedStandardFiles();
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    letAlarmThrough(SIG_BLOCK);
    struct sigaction ring;
    ring.sa_handler = noteOutOfTime;
    (void)sigemptyset(&ring.sa_mask);
    ring.sa_flags = 0;
    (void)sigaction(SIGALRM, &ring, NULL);
}
