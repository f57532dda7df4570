#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "writer.h"

/*
 * A writer's exit status says what it used of the budget, in steps of this
 * many microseconds (250 fill the second), rounded up; or that standard
 * output refused a write.
 */
static const long budgetStepMicroseconds = 4000;
static const int refusedStatus = 255;
static const long microsecondsPerSecond = 1000000;

/* Waits until a standard output opened non-blocking takes a write. */
static void waitForRoom()
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    (void)poll(&out, 1, -1);
}

/* Writes all of text, looping on short writes; whether it all went out. */
static bool writeWhole(const char *text, std::size_t length)
{
    while (length > 0) {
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
    return true;
}

static bool writeParts(const OutputPart *parts, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        if (!writeWhole(parts[i].text, parts[i].length))
            return false;
    }
    return true;
}

WriterOutcome writeHere(const OutputPart *parts, std::size_t count)
{
    return writeParts(parts, count) ? writtenWhole : outputRefused;
}

static void setAction(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, NULL);
}

/*
 * The writer's process. A reader that has gone, or a file past its size
 * limit, gives a write error instead of ending it; the ring of its timer,
 * at SIGALRM's default action, ends it wherever it stands, inside a write
 * that waits too. A new process inherits no interval timer, so the only
 * one it has is the budget's.
 */
static void runWriter(const OutputPart *parts, std::size_t count, long budget)
{
    /*
     * Its copy of what the platform library left in stdio's buffer is never
     * written again by what may run as it ends (valgrind runs the C
     * library's cleanup, which flushes every stream).
     */
    __fpurge(stdout);
    setAction(SIGPIPE, SIG_IGN);
    setAction(SIGXFSZ, SIG_IGN);
    setAction(SIGALRM, SIG_DFL);
    sigset_t alarm;
    (void)sigemptyset(&alarm);
    (void)sigaddset(&alarm, SIGALRM);
    (void)sigprocmask(SIG_UNBLOCK, &alarm, NULL);
    struct itimerval timer;
    std::memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = budget / microsecondsPerSecond;
    timer.it_value.tv_usec = budget % microsecondsPerSecond;
    (void)setitimer(ITIMER_REAL, &timer, NULL);
    if (!writeParts(parts, count))
        _exit(refusedStatus);
    struct itimerval left;
    (void)getitimer(ITIMER_REAL, &left);
    const long used =
        budget - (left.it_value.tv_sec * microsecondsPerSecond + left.it_value.tv_usec);
    _exit(static_cast<int>((used + budgetStepMicroseconds - 1) / budgetStepMicroseconds));
}

/*
 * The writer is started by the raw clone call with no stack of its own: it
 * goes on from the call on a copy of this process, as after fork(). With
 * no exit signal, the process gets no SIGCHLD for it, and no wait() or
 * waitpid(-1) of the platform library's sees or takes it; the stock
 * phones' LinuxThreads, which tells its threads apart by their stacks,
 * finds it the thread that started it. A signal that a handler of the
 * library's takes meanwhile only makes the wait begin again.
 */
WriterOutcome writeInAWriter(const OutputPart *parts, std::size_t count, long *budgetMicroseconds)
{
    if (*budgetMicroseconds <= 0)
        return outputRefused;
    const long writer = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
    if (writer == 0)
        runWriter(parts, count, *budgetMicroseconds);
    if (writer < 0)
        return writerNotStarted;
    int status = 0;
    while (waitpid(static_cast<pid_t>(writer), &status, __WCLONE) < 0) {
        if (errno != EINTR)
            return outputRefused; /* taken by another: what it wrote is not known */
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != refusedStatus) {
        *budgetMicroseconds -= WEXITSTATUS(status) * budgetStepMicroseconds;
        return writtenWhole;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        *budgetMicroseconds = 0;
    return outputRefused;
}
