/*
 * What a closed library that starts helpers may set going in its first
 * call, to happen while the caller runs on; EZXPM_MEANWHILE chooses, and
 * EZXPM_RING_MS says when (after the call):
 *   chld_waits    its helper, out of the caller's job, lives until the
 *                 next call ends it; its SIGCHLD handler takes any SIGCHLD
 *                 for that helper's end and waits for it
 *   chld_print    it prints a line with stdio, left in the buffer; its
 *                 helper ends then, and its SIGCHLD handler prints another
 *   chld_reaps    its helper ends then; its SIGCHLD handler reaps every
 *                 child that ends in the next 1.5 s, of any kind
 *                 (WNOHANG | __WALL), as a careless library may
 *   pipe_helper   a pipe to its helper, whose end a thread of its own
 *                 closes then; the next call says whether the helper saw
 *                 the end at once
 *   signal_logs   its helper then sends SIGUSR1 to the process and to each
 *                 child of it, as a group signal reaches them; the handler
 *                 notes that it ran in the record. It has a stream of its
 *                 own on the record with a line waiting, which the C
 *                 library's exit writes, and an atexit cleanup that notes
 *                 it ran
 *   signal_exits  the same, and the handler calls exit(0)
 *   thread_exit   a thread of its own calls exit(3) then
 *   helper_kills  its helper then kills the process with SIGKILL
 * The signal, the exit and the kill come that long after the first call's
 * record is written. The record says what ran, once for each time it ran. With
 * EZXPM_MEANWHILE_AT_LOAD set, the mode is set going as the library is
 * loaded, before the caller's main, and the first call is its next.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin.h"

static const long msPerSecond = 1000;
static const long usPerMs = 1000;
static const int decimalBase = 10;
/* chld_reaps: how long its handler reaps, and how often it looks. */
static const long reapForMs = 1500;
static const long reapEveryMs = 10;
/* pipe_helper: an end seen within this long after the helper started is seen at once. */
static const long atOnceMs = 250;
/* The next call waits this long at most for what it looks for. */
static const long lookForMs = 3000;
static const int threadExitStatus = 3;
static const std::size_t procPathSize = sizeof "/proc//stat" + NAME_MAX;
static const std::size_t procStatSize = 512;

static pid_t helper = -1;
static volatile sig_atomic_t helperTaken = 0;
static FILE *ownStream = NULL;
static pthread_t ownThread;

bool helpersAsked()
{
    static const char *const modes[] = {"chld_waits",  "chld_print",  "chld_reaps",
                                        "pipe_helper", "signal_logs", "signal_exits",
                                        "thread_exit", "helper_kills"};
    for (std::size_t i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        if (meanwhileIs(modes[i]))
            return true;
    }
    return false;
}

/*
 * Waits until the first call's record is written, for a few seconds at
 * most, so that what comes then comes after it however busy the machine.
 */
static void awaitTheFirstRecord()
{
    const char *path = std::getenv("EZXPM_LOG");
    struct stat record;
    for (long waited = 0;
         waited < lookForMs && path != NULL && (stat(path, &record) != 0 || record.st_size == 0);
         waited += reapEveryMs)
        sleepMilliseconds(reapEveryMs);
}

static long msSince(const struct timeval &start)
{
    struct timeval now;
    (void)gettimeofday(&now, NULL);
    return (now.tv_sec - start.tv_sec) * msPerSecond + (now.tv_usec - start.tv_usec) / usPerMs;
}

static void onChild(int /* signal */)
{
    int status = 0;
    if (meanwhileIs("chld_waits") && helper > 0 && waitpid(helper, &status, 0) == helper)
        helperTaken = 1;
    if (meanwhileIs("chld_print"))
        (void)std::printf("its SIGCHLD handler printed\n");
    if (meanwhileIs("chld_reaps")) {
        for (long reaped = 0; reaped < reapForMs; reaped += reapEveryMs) {
            while (waitpid(-1, &status, WNOHANG | __WALL) > 0) {
            }
            sleepMilliseconds(reapEveryMs);
        }
    }
}

static void handleChildren()
{
    catchSignal(SIGCHLD, onChild, SA_RESTART);
}

/* The parent of the process whose /proc stat line is stat, or -1. */
static long parentIn(const char *stat)
{
    const char *commEnd = std::strrchr(stat, ')');
    if (commEnd == NULL || std::strlen(commEnd) < sizeof ") S")
        return -1;
    return std::strtol(commEnd + sizeof ") S", NULL, decimalBase);
}

/* SIGUSR1 to the process and to each child of it: what a group signal reaches of it. */
static void signalTheProcessAndItsChildren(pid_t process)
{
    (void)kill(process, SIGUSR1);
    DIR *proc = opendir("/proc");
    for (struct dirent *entry = proc != NULL ? readdir(proc) : NULL; entry != NULL;
         entry = readdir(proc)) {
        char path[procPathSize];
        (void)std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE *stat = std::fopen(path, "r");
        char line[procStatSize] = "";
        if (stat == NULL)
            continue;
        const bool read = std::fgets(line, sizeof line, stat) != NULL;
        (void)std::fclose(stat);
        const long pid = std::strtol(entry->d_name, NULL, decimalBase);
        if (read && pid > 0 && parentIn(line) == process && pid != getpid())
            (void)kill(static_cast<pid_t>(pid), SIGUSR1);
    }
    if (proc != NULL)
        (void)closedir(proc);
}

static void onSignal(int /* signal */)
{
    appendToRecord("its SIGUSR1 handler ran\n");
    if (meanwhileIs("signal_exits"))
        std::exit(0);
}

static void cleanUp()
{
    appendToRecord("its atexit cleanup ran\n");
}

/* Its own stream on the record, with a line in its buffer, and its handlers. */
static const char *prepareForTheSignal()
{
    ownStream = std::fopen(std::getenv("EZXPM_LOG"), "a");
    if (ownStream == NULL || std::fputs("its own stream's line\n", ownStream) < 0)
        return " could not open a stream of its own";
    catchSignal(SIGUSR1, onSignal, SA_RESTART);
    return std::atexit(cleanUp) == 0 ? "" : " could not set its cleanup";
}

/* Starts its helper, which runs body; its end is told by SIGCHLD as any process's. */
static const char *startHelper(void (*body)(pid_t library))
{
    const pid_t library = getpid();
    helper = fork();
    if (helper == 0) {
        body(library);
        _exit(0);
    }
    return helper < 0 ? " could not start its helper" : "";
}

/* chld_waits: out of the caller's job, so that no job-control stop of the caller's stops it. */
static void liveUntilEnded(pid_t /* library */)
{
    (void)setpgid(0, 0);
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;)
        (void)pause();
}

static void endLater(pid_t /* library */)
{
    sleepAsAsked();
}

static void signalLater(pid_t library)
{
    (void)signal(SIGUSR1, SIG_IGN);
    awaitTheFirstRecord();
    sleepAsAsked();
    signalTheProcessAndItsChildren(library);
}

static void killLater(pid_t library)
{
    awaitTheFirstRecord();
    sleepAsAsked();
    (void)kill(library, SIGKILL);
}

static int pipeToHelper[2] = {-1, -1};

/*
 * pipe_helper: ends with 0 when the pipe's end came at once after the
 * library closed it, 1 when it came late.
 */
static void readToTheEnd(pid_t /* library */)
{
    struct timeval started;
    (void)gettimeofday(&started, NULL);
    (void)close(pipeToHelper[1]);
    char taken;
    while (read(pipeToHelper[0], &taken, 1) > 0) {
    }
    (void)close(pipeToHelper[0]);
    _exit(msSince(started) < ringMilliseconds() + atOnceMs ? 0 : 1);
}

static void *closeLater(void * /* nothing */)
{
    sleepAsAsked();
    (void)close(pipeToHelper[1]);
    return NULL;
}

static const char *startPipeHelper()
{
    if (pipe(pipeToHelper) != 0)
        return " could not make its pipe";
    const char *failed = startHelper(readToTheEnd);
    (void)close(pipeToHelper[0]);
    if (*failed == '\0' && pthread_create(&ownThread, NULL, closeLater, NULL) != 0)
        return " could not start its thread";
    return failed;
}

static void *exitLater(void * /* nothing */)
{
    awaitTheFirstRecord();
    sleepAsAsked();
    std::exit(threadExitStatus);
}

static const char *start()
{
    if (meanwhileIs("chld_waits")) {
        handleChildren();
        const char *failed = startHelper(liveUntilEnded);
        /* Both sides move it, as a shell does, so that it is out of the job before anything else.
         */
        if (*failed == '\0')
            (void)setpgid(helper, helper);
        return failed;
    }
    if (meanwhileIs("chld_print") || meanwhileIs("chld_reaps")) {
        handleChildren();
        const char *failed = startHelper(endLater);
        /* After the fork: valgrind would write a helper's copy of the line as it ends. */
        if (meanwhileIs("chld_print"))
            (void)std::printf("its first call printed\n");
        return failed;
    }
    if (meanwhileIs("pipe_helper"))
        return startPipeHelper();
    if (meanwhileIs("signal_logs") || meanwhileIs("signal_exits")) {
        const char *failed = prepareForTheSignal();
        return *failed != '\0' ? failed : startHelper(signalLater);
    }
    if (meanwhileIs("thread_exit"))
        return pthread_create(&ownThread, NULL, exitLater, NULL) == 0
                   ? ""
                   : " could not start its thread";
    return startHelper(killLater);
}

/* chld_waits: the helper is ended, and its handler takes it. */
static const char *endTheHelper()
{
    (void)kill(helper, SIGTERM);
    for (long waited = 0; helperTaken == 0 && waited < lookForMs; waited += reapEveryMs)
        sleepMilliseconds(reapEveryMs);
    return helperTaken != 0 ? " its handler took its helper" : " its helper was not taken";
}

static const char *helperSawTheEnd()
{
    int status = 0;
    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status))
        return " could not hear from its helper";
    return WEXITSTATUS(status) == 0 ? " its helper saw the pipe's end at once"
                                    : " its helper saw the pipe's end late";
}

const char *helpersMeanwhile()
{
    static bool started = false;
    if (!started) {
        started = true;
        return start();
    }
    if (meanwhileIs("chld_waits"))
        return endTheHelper();
    if (meanwhileIs("pipe_helper")) {
        (void)pthread_join(ownThread, NULL);
        return helperSawTheEnd();
    }
    /* Its helper is taken here, unless a handler took it. */
    if (helper > 0)
        (void)waitpid(helper, NULL, WNOHANG);
    return "";
}

__attribute__((constructor)) static void setGoingAtLoad()
{
    if (std::getenv("EZXPM_MEANWHILE_AT_LOAD") == NULL || !helpersAsked())
        return;
    appendToRecord("set going as it was loaded\n");
    (void)helpersMeanwhile();
}
