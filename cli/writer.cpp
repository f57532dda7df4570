#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "writer.h"

static const long microsecondsPerSecond = 1000000;
/* Room for the entries of /proc/self/fd that one getdents64 returns. */
static const std::size_t listingSize = 1024;
static const int decimalBase = 10;

/*
 * What the writer says of its write, in a page it shares with the tool:
 * its exit status may be taken by a wait of the platform library's
 * (waitpid with __WALL from a handler or a thread), the page cannot. The
 * microseconds it used of the budget, once all is out; refusedWrite; or
 * notSaid, when it ended before it could say, by its timer's ring or a
 * signal no process can refuse.
 */
static const long notSaid = -2;
static const long refusedWrite = -1;
struct WriterReport {
    volatile long used;
};

/* Waits until standard output takes a write, or says whether it takes one now. */
static bool waitForRoom(int milliseconds)
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, milliseconds) == 1;
}

/*
 * Closes the writer's copy of every descriptor but standard output, so
 * that one the platform library closes meanwhile is closed for whoever
 * waits on its other end. They are listed in /proc/self/fd through
 * getdents64 into a buffer here (nothing that may take a lock: a thread
 * of the library may have held one at the clone). Without /proc there is
 * no list, and the writer keeps its copies until it ends, within the
 * second.
 */
static void closeAllButOutput()
{
    const int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
    if (listing < 0)
        return;
    char entries[listingSize];
    long got;
    while ((got = syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            /* "." and ".." read as 0, which is closed all the same. */
            const long fd = std::strtol(entry->d_name, NULL, decimalBase);
            if (fd != STDOUT_FILENO && fd != listing)
                (void)close(static_cast<int>(fd));
            at += entry->d_reclen;
        }
    }
    (void)close(listing);
}

/*
 * Writes all of text, looping on short writes; whether it all went out. A
 * writer holds copies of the tool's descriptors: it lets go of them before
 * a write that may wait, one that standard output does not take now. What
 * goes out at once goes before they could matter, and they end with it.
 */
static bool writeWhole(const char *text, std::size_t length, bool inAWriter)
{
    while (length > 0) {
        if (inAWriter && !waitForRoom(0))
            closeAllButOutput();
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            (void)waitForRoom(-1);
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

static bool writeParts(const OutputPart *parts, std::size_t count, bool inAWriter)
{
    for (std::size_t i = 0; i < count; i++) {
        if (!writeWhole(parts[i].text, parts[i].length, inAWriter))
            return false;
    }
    return true;
}

WriterOutcome writeHere(const OutputPart *parts, std::size_t count, FILE *handedOn)
{
    const bool whole = writeParts(parts, count, false);
    if (handedOn != NULL)
        __fpurge(handedOn);
    return whole ? writtenWhole : outputRefused;
}

/*
 * The writer dies with the tool's process however that ends (a kill, a
 * crash, a thread's exit()): the kernel sends it SIGKILL when the task
 * that started it exits, on Linux 2.4 too. The tool may have ended
 * before the writer asked for that, and then it is already another's.
 */
static void endWithTheTool(pid_t tool)
{
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != tool)
        _exit(0);
}

/*
 * The writer's process. It starts with every signal blocked, as the tool
 * blocked them for the clone, and keeps them so but SIGALRM: no handler
 * of the platform library's runs in it, a job-control stop (Ctrl-Z, a
 * background write to a terminal set to tostop) never stops it, and a
 * reader that has gone, or a file past its size limit, gives a write
 * error instead of ending it. The ring of its timer, at SIGALRM's default
 * action, ends it wherever it stands, inside a write that waits too. A new
 * process inherits no interval timer, so the only one it has is the
 * budget's.
 */
static void runWriter(const OutputPart *parts, std::size_t count, long budget, pid_t tool,
                      WriterReport *report, sigset_t *all)
{
    endWithTheTool(tool);
    /*
     * Its copy of what the platform library left in stdio's buffer is never
     * written again by what may run as it ends (valgrind runs the C
     * library's cleanup, which flushes every stream).
     */
    __fpurge(stdout);
    (void)signal(SIGALRM, SIG_DFL);
    (void)sigdelset(all, SIGALRM);
    (void)sigprocmask(SIG_SETMASK, all, NULL);
    struct itimerval timer;
    std::memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = budget / microsecondsPerSecond;
    timer.it_value.tv_usec = budget % microsecondsPerSecond;
    (void)setitimer(ITIMER_REAL, &timer, NULL);
    const bool whole = writeParts(parts, count, true);
    struct itimerval left;
    (void)getitimer(ITIMER_REAL, &left);
    report->used =
        whole ? budget - (left.it_value.tv_sec * microsecondsPerSecond + left.it_value.tv_usec)
              : refusedWrite;
    _exit(0);
}

/*
 * Starts the writer, by the raw clone call with no stack of its own: it
 * goes on from the call on a copy of this process, as after fork(). With
 * no exit signal, the process gets no SIGCHLD for its end, and no wait()
 * or waitpid(-1) of the platform library's sees or takes it; the stock
 * phones' LinuxThreads, which tells its threads apart by their stacks,
 * finds it the thread that started it. Every signal is blocked for the
 * instant of the clone, as posix_spawn does, so that no handler runs in
 * the writer before it has set its own mask; the tool's mask is put back
 * as it was, and what came meanwhile is taken then. Once the writer has
 * its copy of handedOn's buffer, the tool's is emptied, before a handler
 * can add to it: what a handler prints while a line waits stays.
 */
static long startWriter(const OutputPart *parts, std::size_t count, long budget, FILE *handedOn,
                        WriterReport *report)
{
    sigset_t all;
    sigset_t before;
    (void)sigfillset(&all);
    (void)sigprocmask(SIG_BLOCK, &all, &before);
    const pid_t tool = getpid();
    const long writer = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
    if (writer == 0)
        runWriter(parts, count, budget, tool, report, &all);
    if (writer > 0 && handedOn != NULL)
        __fpurge(handedOn);
    (void)sigprocmask(SIG_SETMASK, &before, NULL);
    return writer;
}

/* The page the writers report in: mapped for the first, and kept for the run's others. */
static WriterReport *sharedReport()
{
    static void *page = MAP_FAILED;
    if (page == MAP_FAILED)
        page = mmap(NULL, sizeof(WriterReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                    -1, 0);
    return page != MAP_FAILED ? static_cast<WriterReport *>(page) : NULL;
}

WriterOutcome writeInAWriter(const OutputPart *parts, std::size_t count, long *budgetMicroseconds,
                             FILE *handedOn)
{
    if (*budgetMicroseconds <= 0)
        return outputRefused;
    WriterReport *report = sharedReport();
    if (report == NULL)
        return writerNotStarted;
    report->used = notSaid;
    const long writer = startWriter(parts, count, *budgetMicroseconds, handedOn, report);
    if (writer < 0)
        return writerNotStarted;
    /*
     * A signal that a handler of the library's takes meanwhile only makes
     * the wait begin again; any other end of it (ECHILD: the library's
     * wait took the writer) comes once the writer has ended.
     */
    while (waitpid(static_cast<pid_t>(writer), NULL, __WCLONE) < 0 && errno == EINTR) {
    }
    const long used = report->used;
    if (used >= 0) {
        *budgetMicroseconds -= used;
        return writtenWhole;
    }
    if (used == notSaid)
        *budgetMicroseconds = 0;
    return outputRefused;
}
