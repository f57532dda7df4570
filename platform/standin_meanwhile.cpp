/*
 * What a closed library may set going in its first call, to happen while
 * the caller runs on, between its calls; EZXPM_MEANWHILE chooses, and
 * EZXPM_RING_MS says when (after the call):
 *   chld_alarm      its helper process ends then; the library's SIGCHLD
 *                   handler installs its SIGALRM handler and arms alarm(1),
 *                   and a later call waits for that alarm, as in pause()
 *   chld_arm        the same, but the first call installs the SIGALRM
 *                   handler, and the SIGCHLD handler only arms the alarm
 *   chld_handler    the SIGCHLD handler only installs the SIGALRM handler
 *   thread_handler  a thread of its own installs the SIGALRM handler then;
 *                   a later call arms alarm(1) and waits for it
 *   thread_stdout   a thread of its own holds standard output's stream
 *                   (flockfile) from the first call until the next begins
 *   timer_blocked   SIGALRM blocked, and the interval timer every 50 ms:
 *                   the ring waits, and a later call says whether the
 *                   timer still runs (the kernel sets a repeating timer
 *                   going again only once its ring is taken)
 *   timer_ignored   the same with SIGALRM ignored: the rings are dropped
 *   watch_children  a SIGCHLD handler counts its rings; every call says
 *                   them, and what waitpid(-1, ..., WNOHANG) finds
 * The library's SIGALRM handler is the one the record knows as its own;
 * a wait for its alarm gives up after 3 s, and says so. What a library
 * that starts helpers may set going: standin_helpers.cpp.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin.h"

static const long msPerSecond = 1000;
static const long usPerMs = 1000;
static const long nsPerMs = 1000000;
static const int decimalBase = 10;
static const unsigned alarmSeconds = 1;
static const long timerEveryMs = 50;
/* Thrice its alarm's time: an alarm that has not rung by then never will. */
static const long alarmWaitMs = 3000;
static const long waitTickMs = 10;
static const std::size_t childrenNoteSize = 64;

static bool started = false;
static pid_t helper = -1;
static pthread_t ownThread;
static bool threadRuns = false;
static volatile sig_atomic_t childRings = 0;
/* thread_stdout: the thread holds the stream, and is let go. */
static pthread_mutex_t holding = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t letGo = PTHREAD_MUTEX_INITIALIZER;

bool meanwhileIs(const char *name)
{
    const char *mode = std::getenv("EZXPM_MEANWHILE");
    return mode != NULL && std::strcmp(mode, name) == 0;
}

long ringMilliseconds()
{
    const char *value = std::getenv("EZXPM_RING_MS");
    return value != NULL ? std::strtol(value, NULL, decimalBase) : 0;
}

void sleepMilliseconds(long ms)
{
    struct timespec delay;
    delay.tv_sec = ms / msPerSecond;
    delay.tv_nsec = ms % msPerSecond * nsPerMs;
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void sleepAsAsked()
{
    sleepMilliseconds(ringMilliseconds());
}

void catchSignal(int signal, void (*handler)(int), int flags)
{
    struct sigaction caught;
    std::memset(&caught, 0, sizeof caught);
    caught.sa_handler = handler;
    (void)sigemptyset(&caught.sa_mask);
    caught.sa_flags = flags;
    (void)sigaction(signal, &caught, NULL);
}

static void installOwnAlarmHandler()
{
    catchSignal(SIGALRM, noteOwnAlarm, 0);
}

static void onChild(int /* signal */)
{
    childRings = childRings + 1;
    if (meanwhileIs("chld_alarm") || meanwhileIs("chld_handler"))
        installOwnAlarmHandler();
    if (meanwhileIs("chld_alarm") || meanwhileIs("chld_arm"))
        (void)alarm(alarmSeconds);
}

static void watchChildren()
{
    catchSignal(SIGCHLD, onChild, SA_RESTART);
}

static const char *startHelper()
{
    helper = fork();
    if (helper == 0) {
        sleepAsAsked();
        _exit(0);
    }
    return helper < 0 ? " could not start its helper" : "";
}

static void *installLater(void * /* nothing */)
{
    sleepAsAsked();
    installOwnAlarmHandler();
    return NULL;
}

static void *holdStandardOutput(void * /* nothing */)
{
    flockfile(stdout);
    (void)pthread_mutex_unlock(&holding);
    (void)pthread_mutex_lock(&letGo);
    funlockfile(stdout);
    (void)pthread_mutex_unlock(&letGo);
    return NULL;
}

static const char *startThread(void *(*body)(void *))
{
    if (pthread_create(&ownThread, NULL, body, NULL) != 0)
        return " could not start its thread";
    threadRuns = true;
    return "";
}

/* The first call returns once the thread holds the stream. */
static const char *startHolding()
{
    (void)pthread_mutex_lock(&letGo);
    (void)pthread_mutex_lock(&holding);
    const char *failed = startThread(holdStandardOutput);
    if (*failed == '\0')
        (void)pthread_mutex_lock(&holding);
    (void)pthread_mutex_unlock(&holding);
    return failed;
}

static const char *startTimer(bool blocked)
{
    sigset_t alarmOnly;
    (void)sigemptyset(&alarmOnly);
    (void)sigaddset(&alarmOnly, SIGALRM);
    if (blocked)
        (void)sigprocmask(SIG_BLOCK, &alarmOnly, NULL);
    else
        (void)signal(SIGALRM, SIG_IGN);
    struct itimerval every;
    every.it_value.tv_sec = every.it_interval.tv_sec = 0;
    every.it_value.tv_usec = every.it_interval.tv_usec = timerEveryMs * usPerMs;
    return setitimer(ITIMER_REAL, &every, NULL) == 0 ? "" : " could not arm the timer";
}

static const char *start()
{
    started = true;
    if (meanwhileIs("chld_arm"))
        installOwnAlarmHandler();
    if (meanwhileIs("chld_alarm") || meanwhileIs("chld_arm") || meanwhileIs("chld_handler")) {
        watchChildren();
        return startHelper();
    }
    if (meanwhileIs("watch_children")) {
        watchChildren();
        return "";
    }
    if (meanwhileIs("thread_handler"))
        return startThread(installLater);
    if (meanwhileIs("thread_stdout"))
        return startHolding();
    if (meanwhileIs("timer_blocked") || meanwhileIs("timer_ignored"))
        return startTimer(meanwhileIs("timer_blocked"));
    return " asked for an unknown meanwhile";
}

/* Waits for its alarm, as pause() would, but for a few seconds at most. */
static const char *waitForItsAlarm()
{
    for (long waited = 0; !ownAlarmRang() && waited < alarmWaitMs; waited += waitTickMs)
        (void)usleep(waitTickMs * usPerMs);
    return ownAlarmRang() ? " woken by its alarm" : " its alarm never rang";
}

void beginCall()
{
    if (started && meanwhileIs("thread_stdout") && threadRuns) {
        (void)pthread_mutex_unlock(&letGo);
        (void)pthread_join(ownThread, NULL);
        threadRuns = false;
    }
}

/* What the children of the process come to, for a record. */
static const char *childrenNote()
{
    static char note[childrenNoteSize];
    int status = 0;
    const pid_t found = waitpid(-1, &status, WNOHANG);
    (void)std::snprintf(note, sizeof note, " children %s, SIGCHLD %d",
                        found == 0  ? "running"
                        : found > 0 ? "one ended"
                                    : "none",
                        static_cast<int>(childRings));
    return note;
}

const char *meanwhileAsAsked()
{
    if (std::getenv("EZXPM_MEANWHILE") == NULL)
        return "";
    if (helpersAsked())
        return helpersMeanwhile();
    if (meanwhileIs("watch_children")) {
        if (!started)
            (void)start();
        return childrenNote();
    }
    if (!started)
        return start();
    if (helper > 0) {
        (void)waitpid(helper, NULL, 0);
        helper = -1;
    }
    if (meanwhileIs("thread_handler") && threadRuns) {
        (void)pthread_join(ownThread, NULL);
        threadRuns = false;
        (void)alarm(alarmSeconds);
    }
    if (meanwhileIs("chld_alarm") || meanwhileIs("chld_arm") || meanwhileIs("thread_handler"))
        return waitForItsAlarm();
    if (meanwhileIs("thread_stdout"))
        return " its thread held standard output";
    if (meanwhileIs("timer_blocked") || meanwhileIs("timer_ignored")) {
        struct itimerval timer;
        (void)getitimer(ITIMER_REAL, &timer);
        return timerisset(&timer.it_value) ? " its timer runs" : " its timer stopped";
    }
    return "";
}
