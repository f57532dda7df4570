/*
 * How the stand-in's call waits, as a closed power-manager library may while
 * its daemon answers; EZXPM_WAIT chooses, and each works as it should when a
 * plain program calls it:
 *   alarm_pause   its own SIGALRM handler, alarm(1) and pause(), then all put back
 *   alarm_read    the same guard around a read from its server, which replies
 *                 after EZXPM_REPLY_MS, or never when that is not set
 *   handler_keep  alarm_read, but its handler is left installed
 *   helper        starts a helper process, which finds the signals as a program
 *                 the library started would and waits on an alarm of its own,
 *                 handled by default; the call waits for it to end
 *   unblocked     lets SIGALRM through while it takes EZXPM_CALL_MS
 *   pipe_waiting  blocks SIGPIPE and raises it, and leaves both so, as a
 *                 library that wrote to a closed connection with SIGPIPE
 *                 blocked does
 * Without EZXPM_WAIT, EZXPM_CALL_MS alone makes the call take that many
 * milliseconds with the signals as it finds them. A signal that cuts that
 * time short shows as " interrupted" in the record.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

#include "standin.h"

static const unsigned guardSeconds = 1;
static const long msPerSecond = 1000;
static const long nsPerMs = 1000000;
static const int decimalBase = 10;

static volatile sig_atomic_t rang = 0;

void noteOwnAlarm(int /* signal */)
{
    rang = 1;
}

bool ownAlarmRang()
{
    return rang != 0;
}

static long milliseconds(const char *name)
{
    const char *value = std::getenv(name);
    return value != NULL ? std::strtol(value, NULL, decimalBase) : 0;
}

/* Sleeps ms milliseconds; false when a signal cut the sleep short. */
static bool sleepFor(long ms)
{
    struct timespec span;
    span.tv_sec = ms / msPerSecond;
    span.tv_nsec = ms % msPerSecond * nsPerMs;
    return nanosleep(&span, NULL) == 0 || errno != EINTR;
}

/* Installs the library's own handler, keeping the one found, and arms its alarm. */
static void guardWithAlarm(struct sigaction *found)
{
    struct sigaction own;
    own.sa_handler = noteOwnAlarm;
    (void)sigemptyset(&own.sa_mask);
    own.sa_flags = 0; /* no SA_RESTART: the alarm ends the wait */
    (void)sigaction(SIGALRM, &own, found);
    rang = 0;
    (void)alarm(guardSeconds);
}

static const char *pauseForAlarm()
{
    struct sigaction found;
    guardWithAlarm(&found);
    (void)pause();
    (void)alarm(0);
    (void)sigaction(SIGALRM, &found, NULL);
    return rang != 0 ? " woken by its alarm" : " woken by another signal";
}

/* Waits for child to end; status, when not NULL, receives how it ended. */
static void awaitChild(pid_t child, int *status)
{
    pid_t ended = -1;
    do
        ended = waitpid(child, status, 0);
    while (ended < 0 && errno == EINTR);
}

/*
 * A server in a process of its own that replies after replyMs into the pipe
 * ends; -1 when there is none.
 */
static pid_t startServer(const int ends[2], long replyMs)
{
    if (replyMs <= 0)
        return -1;
    const pid_t server = fork();
    if (server == 0) {
        (void)close(ends[0]);
        (void)sleepFor(replyMs);
        const bool replied = write(ends[1], "!", 1) == 1;
        (void)close(ends[1]);
        _exit(replied ? 0 : 1);
    }
    return server;
}

static const char *readReply(bool keepHandler)
{
    int ends[2];
    if (pipe(ends) != 0)
        return " could not make its pipe";
    const pid_t server = startServer(ends, milliseconds("EZXPM_REPLY_MS"));
    struct sigaction found;
    guardWithAlarm(&found);
    char reply = 0;
    const ssize_t got = read(ends[0], &reply, 1);
    (void)alarm(0);
    if (!keepHandler)
        (void)sigaction(SIGALRM, &found, NULL);
    (void)close(ends[0]);
    (void)close(ends[1]);
    if (server > 0)
        awaitChild(server, NULL);
    if (got == 1)
        return " replied";
    return rang != 0 ? " no reply, woken by its alarm" : " no reply, read failed";
}

/* The helper's life: it records what it found, then waits on its own alarm, which ends it. */
static void runHelper()
{
    char found[signalsNoteSize];
    describeSignals(found, sizeof found, true);
    char line[signalsNoteSize + sizeof "helper found []\n"];
    (void)std::snprintf(line, sizeof line, "helper found [%s]\n", found);
    appendToRecord(line);
    /* As a program that was started finds it: a caught signal is handled by default. */
    struct sigaction action;
    if (sigaction(SIGALRM, NULL, &action) == 0 && action.sa_handler != SIG_IGN)
        (void)signal(SIGALRM, SIG_DFL);
    (void)alarm(guardSeconds);
    (void)pause();
    _exit(0);
}

static const char *awaitHelper()
{
    const pid_t helper = fork();
    if (helper == 0)
        runHelper();
    if (helper < 0)
        return " could not start its helper";
    int status = 0;
    awaitChild(helper, &status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? " helper ended by its alarm"
                                                              : " helper ended otherwise";
}

static const char *sleepLettingAlarmThrough(long ms)
{
    sigset_t alarmOnly;
    (void)sigemptyset(&alarmOnly);
    (void)sigaddset(&alarmOnly, SIGALRM);
    sigset_t found;
    (void)sigprocmask(SIG_UNBLOCK, &alarmOnly, &found);
    const bool slept = sleepFor(ms);
    (void)sigprocmask(SIG_SETMASK, &found, NULL);
    return slept ? "" : " interrupted";
}

static const char *leavePipeWaiting()
{
    sigset_t pipeOnly;
    (void)sigemptyset(&pipeOnly);
    (void)sigaddset(&pipeOnly, SIGPIPE);
    (void)sigprocmask(SIG_BLOCK, &pipeOnly, NULL);
    (void)raise(SIGPIPE);
    return "";
}

const char *waitAsAsked()
{
    const char *wait = std::getenv("EZXPM_WAIT");
    const long callMs = milliseconds("EZXPM_CALL_MS");
    if (wait == NULL)
        return callMs > 0 && !sleepFor(callMs) ? " interrupted" : "";
    if (std::strcmp(wait, "alarm_pause") == 0)
        return pauseForAlarm();
    if (std::strcmp(wait, "alarm_read") == 0)
        return readReply(false);
    if (std::strcmp(wait, "handler_keep") == 0)
        return readReply(true);
    if (std::strcmp(wait, "helper") == 0)
        return awaitHelper();
    if (std::strcmp(wait, "unblocked") == 0)
        return sleepLettingAlarmThrough(callMs);
    if (std::strcmp(wait, "pipe_waiting") == 0)
        return leavePipeWaiting();
    return " asked for an unknown wait";
}
