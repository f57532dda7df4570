#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "output.h"

/* The most that all of a run's output may delay it, from its first line. */
static const time_t outputBudgetSeconds = 1;
static const long nsPerSecond = 1000000000;

/*
 * The time from now until deadline into left; false once it has passed. A
 * timespec all the way, so no division: the phone's core has no divide
 * instruction.
 */
static bool timeUntil(const struct timespec &deadline, struct timespec *left)
{
    struct timespec now = {0, 0};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_nsec += nsPerSecond;
        left->tv_sec--;
    }
    return left->tv_sec >= 0;
}

/* Waits until standard output takes a write, or the time left runs out: pselect's result. */
static int waitForOutput(const struct timespec *left)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(STDOUT_FILENO, &writable);
    return pselect(STDOUT_FILENO + 1, NULL, &writable, NULL, left, NULL);
}

/*
 * Lines go out unbuffered, each whole and at once, so every line is out
 * before the platform acts; a write error is ignored. All of them share one
 * deadline, outputBudgetSeconds after the first: a line that standard output
 * does not take by then (a reader that has stopped, or reads in slow
 * bursts) is dropped, and so is every later one.
 */
void writeOutput(const char *text, std::size_t length)
{
    static struct timespec deadline = {0, 0};
    static bool started = false;
    static bool expired = false;
    if (!started) {
        (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += outputBudgetSeconds;
        started = true;
    }
    while (length > 0 && !expired) {
        struct timespec left;
        const int ready = timeUntil(deadline, &left) ? waitForOutput(&left) : 0;
        expired = ready == 0;
        if (ready != 1)
            return;
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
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
 */
void prepareOutput()
{
    fillClosedStandardFiles();
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}
