/*
 * The SIGALRMs a closed library may arm in its first call and take in the
 * caller's later time, as a library of its kind does; EZXPM_RING chooses,
 * and EZXPM_RING_MS says how long after the call the ring comes:
 *   posix_timer  a POSIX timer of its own rings once, with SIGALRM
 *   thread_kill  a thread of its own sends it to the calling thread
 *   sigqueue     a helper process queues it to the process
 *   kill         a helper process sends it to the process
 *   itimer       the interval timer, every millisecond from the call on
 *   sigwait      SIGALRM is blocked, and a thread of its own waits for one
 *                in sigwaitinfo; a helper process sends it
 * The library's handler, left installed, or its waiting thread puts each
 * ring into the record, with its si_code and sender; a later call first
 * gives its waiting thread up to a second to take the ring, so that the
 * record keeps the order, and says whether the interval timer rang. POSIX timers and threads are
 * those of the C library: the stock phones' glibc 2.3.2 runs them on LinuxThreads, in libpthread
 * and librt, each thread a process of its own.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin.h"

static const std::size_t pathSize = 256;
static const long msPerSecond = 1000;
static const long usPerMs = 1000;
static const long nsPerMs = 1000000;
static const int decimalBase = 10;
static const int queuedValue = 7;
static const long itimerMs = 1;

static char recordPath[pathSize];
static pid_t helper = -1;
static volatile sig_atomic_t timerRings = 0;
static volatile sig_atomic_t threadRings = 0;
/* A later call waits this long at most for its thread to have taken a ring. */
static const int threadWaitTicks = 100;
static const long threadWaitTickUs = 10000;
static bool armed = false;

/* Appends to text, at most size bytes with its NUL, without the C library's formatting. */
static void add(char *text, std::size_t size, const char *more)
{
    const std::size_t used = std::strlen(text);
    const std::size_t room = size - used - 1;
    const std::size_t length = std::strlen(more) < room ? std::strlen(more) : room;
    std::memcpy(text + used, more, length);
    text[used + length] = '\0';
}

static const char *codeName(int code)
{
    switch (code) {
    case SI_USER:
        return "SI_USER";
    case SI_QUEUE:
        return "SI_QUEUE";
    case SI_TIMER:
        return "SI_TIMER";
#ifdef SI_TKILL /* glibc 2.3.2 has no name for it */
    case SI_TKILL:
        return "SI_TKILL";
#endif
    case SI_KERNEL:
        return "SI_KERNEL";
    default:
        return "another code";
    }
}

static const char *senderName(const siginfo_t *ring)
{
    if (ring->si_code == SI_TIMER || ring->si_code == SI_KERNEL)
        return "";
    if (ring->si_pid == 0) /* no record: the process was at its limit of queued signals */
        return " from pid 0";
    if (ring->si_pid == helper)
        return " from its helper";
    return ring->si_pid == getpid() ? " from the process itself" : " from another process";
}

/* Puts a ring into the record; safe in a signal handler: open, write and close only. */
static void recordRing(const siginfo_t *ring, const char *takenBy)
{
    char line[pathSize] = "";
    add(line, sizeof line, "ring ");
    add(line, sizeof line, codeName(ring->si_code));
    add(line, sizeof line, senderName(ring));
    add(line, sizeof line, takenBy);
    add(line, sizeof line, "\n");
    const int fd = open(recordPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    (void)write(fd, line, std::strlen(line));
    (void)close(fd);
}

static bool isSource(const char *name)
{
    const char *ring = std::getenv("EZXPM_RING");
    return ring != NULL && std::strcmp(ring, name) == 0;
}

void takeRing(int /* signal */, siginfo_t *ring, void * /* context */)
{
    if (isSource("itimer"))
        timerRings = timerRings + 1;
    else
        recordRing(ring, ", taken by its handler");
}

static struct timespec ringDelay()
{
    const char *value = std::getenv("EZXPM_RING_MS");
    const long ms = value != NULL ? std::strtol(value, NULL, decimalBase) : 0;
    struct timespec delay;
    delay.tv_sec = ms / msPerSecond;
    delay.tv_nsec = ms % msPerSecond * nsPerMs;
    return delay;
}

static void installHandler()
{
    struct sigaction own;
    own.sa_sigaction = takeRing;
    (void)sigemptyset(&own.sa_mask);
    own.sa_flags = SA_SIGINFO;
    (void)sigaction(SIGALRM, &own, NULL);
}

/*
 * A helper process that sends SIGALRM to the process after the delay, queued
 * or killed. Its delay begins once the library knows its pid (the pipe
 * says so), so that its ring is known for the helper's however late the
 * library comes to note it on a busy machine.
 */
static const char *startSender(bool queued)
{
    const pid_t parent = getpid();
    int known[2];
    if (pipe(known) != 0)
        return " could not start its helper";
    helper = fork();
    if (helper == 0) {
        char go = 0;
        (void)close(known[1]);
        (void)read(known[0], &go, 1);
        (void)close(known[0]);
        const struct timespec delay = ringDelay();
        (void)nanosleep(&delay, NULL);
        union sigval value;
        value.sival_int = queuedValue;
        _exit((queued ? sigqueue(parent, SIGALRM, value) : kill(parent, SIGALRM)) == 0 ? 0 : 1);
    }
    (void)close(known[0]);
    (void)close(known[1]); /* helper holds its pid now: the pipe's end lets the helper go on */
    return helper < 0 ? " could not start its helper" : "";
}

static const char *armTimer()
{
    const struct timeval every = {0, itimerMs * usPerMs};
    const struct itimerval timer = {every, every};
    return setitimer(ITIMER_REAL, &timer, NULL) == 0 ? "" : " could not arm the timer";
}

static pthread_t caller;

static void *sendLater(void * /* nothing */)
{
    const struct timespec delay = ringDelay();
    (void)nanosleep(&delay, NULL);
    (void)pthread_kill(caller, SIGALRM);
    return NULL;
}

/* Takes one ring, then ends, as a thread that waits for one event does. */
static void *waitForARing(void * /* nothing */)
{
    sigset_t alarmOnly;
    (void)sigemptyset(&alarmOnly);
    (void)sigaddset(&alarmOnly, SIGALRM);
    siginfo_t ring;
    int taken = 0;
    do
        taken = sigwaitinfo(&alarmOnly, &ring);
    while (taken != SIGALRM);
    recordRing(&ring, ", taken by its thread");
    threadRings = 1;
    return NULL;
}

static pthread_t ownThread;
static bool ownThreadRuns = false;

static const char *startThread(void *(*body)(void *))
{
    if (pthread_create(&ownThread, NULL, body, NULL) != 0)
        return " could not start its thread";
    ownThreadRuns = true;
    return "";
}

/*
 * Its thread ends once it has done its one job (sent the ring, or taken
 * it): a later call joins it then, so that the process never ends while
 * the thread is still on its way out, which valgrind takes for a leak.
 */
static void reapOwnThread()
{
    if (ownThreadRuns && (!isSource("sigwait") || threadRings != 0)) {
        (void)pthread_join(ownThread, NULL);
        ownThreadRuns = false;
    }
}

static const char *armPosixTimer()
{
    struct sigevent ring;
    std::memset(&ring, 0, sizeof ring);
    ring.sigev_notify = SIGEV_SIGNAL;
    ring.sigev_signo = SIGALRM;
    timer_t timer;
    struct itimerspec once;
    std::memset(&once, 0, sizeof once);
    once.it_value = ringDelay();
    if (timer_create(CLOCK_REALTIME, &ring, &timer) != 0 ||
        timer_settime(timer, 0, &once, NULL) != 0)
        return " could not arm a POSIX timer";
    return "";
}

static const char *waitInAThread()
{
    sigset_t alarmOnly;
    (void)sigemptyset(&alarmOnly);
    (void)sigaddset(&alarmOnly, SIGALRM);
    (void)pthread_sigmask(SIG_BLOCK, &alarmOnly, NULL);
    const char *started = startThread(waitForARing);
    return *started != '\0' ? started : startSender(false);
}

static const char *armThreaded(const char *source)
{
    if (std::strcmp(source, "posix_timer") == 0)
        return armPosixTimer();
    if (std::strcmp(source, "thread_kill") == 0) {
        caller = pthread_self();
        return startThread(sendLater);
    }
    return waitInAThread();
}
void awaitOwnRing()
{
    for (int tick = 0; armed && isSource("sigwait") && threadRings == 0 && tick < threadWaitTicks;
         tick++)
        (void)usleep(threadWaitTickUs);
}

/* In a later call: reaps its helper and thread, and tells of the timer; "" in the first. */
const char *ringSinceTheFirstCall()
{
    if (!armed)
        return "";
    if (helper > 0)
        (void)waitpid(helper, NULL, 0);
    reapOwnThread();
    if (isSource("itimer"))
        return timerRings > 0 ? " its timer rang" : " its timer never rang";
    return "";
}

static const char *armSource(const char *source)
{
    if (std::strcmp(source, "sigwait") != 0)
        installHandler();
    if (std::strcmp(source, "sigqueue") == 0 || std::strcmp(source, "kill") == 0)
        return startSender(source[0] == 's');
    if (std::strcmp(source, "itimer") == 0)
        return armTimer();
    if (std::strcmp(source, "posix_timer") == 0 || std::strcmp(source, "thread_kill") == 0 ||
        std::strcmp(source, "sigwait") == 0)
        return armThreaded(source);
    return " asked for an unknown ring";
}

void armRingAsAsked()
{
    const char *source = std::getenv("EZXPM_RING");
    if (source == NULL || armed)
        return;
    armed = true;
    const char *path = std::getenv("EZXPM_LOG");
    (void)std::snprintf(recordPath, sizeof recordPath, "%s", path != NULL ? path : "");
    const char *failed = armSource(source);
    if (*failed == '\0')
        return;
    char line[pathSize] = "";
    add(line, sizeof line, "its ring");
    add(line, sizeof line, failed);
    add(line, sizeof line, "\n");
    appendToRecord(line);
}
