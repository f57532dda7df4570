#include "output_timeline.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

const OutputTimeline *playing = nullptr;
long long nowUs = 0;
long long dueUs = -1; /* the interval timer's next ring; -1: off */
long long intervalUs = 0;
std::size_t nextSignal = 0;
bool inLine = false;
bool budgetWasDue = false;
bool callersTimerWasDue = false;
bool sentBeforeArming = false;
long calls = 0;
int writes = 0;
struct stat played;

/* More calls than any writer that waits makes: one that makes them spins. */
const long mostCalls = 100000;

/* Sends signal to this process with the record the kernel would give it. */
void sendToSelf(int signal, int code, pid_t pid)
{
    siginfo_t record;
    std::memset(&record, 0, sizeof record);
    record.si_signo = signal;
    record.si_code = code;
    record.si_pid = pid;
    record.si_uid = getuid();
    syscall(SYS_rt_sigqueueinfo, getpid(), signal, &record);
}

/* Whether a signal sent now ends a wait: it is let through to a handler that does not restart. */
bool endsAWait(int signal)
{
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    return sigismember(&blocked, signal) == 0 && action.sa_handler != SIG_IGN &&
           action.sa_handler != SIG_DFL && (action.sa_flags & SA_RESTART) == 0;
}

long long nextSignalAt()
{
    return nextSignal < playing->signals.size() ? playing->signals[nextSignal].atUs : -1;
}

/* The earliest of two times, where -1 is never. */
long long earliest(long long a, long long b)
{
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
}

/* Plays the event due at nowUs, the timer's ring first; whether it ended a wait. */
bool playDueEvent()
{
    const bool ends = endsAWait(SIGALRM);
    if (dueUs >= 0 && dueUs <= nowUs) {
        dueUs = intervalUs > 0 ? dueUs + intervalUs : -1;
        if (dueUs >= 0 && dueUs <= nowUs)
            dueUs = nowUs + intervalUs;
        sendToSelf(SIGALRM, playing->ringsWithoutARecord ? SI_USER : SI_KERNEL, 0);
    } else {
        const PlayedSignal &signal = playing->signals[nextSignal++];
        sendToSelf(SIGALRM, signal.code, signal.pid);
    }
    return ends;
}

/* Plays what has come due by now, as it would have come while the writer ran. */
void catchUp()
{
    for (long long next = earliest(dueUs, nextSignalAt()); next >= 0 && next <= nowUs;
         next = earliest(dueUs, nextSignalAt()))
        (void)playDueEvent();
}

/*
 * Lets time pass until until (-1: for ever), playing what comes due; true
 * when a signal ended the wait first. A wait that nothing can end ends the
 * writer.
 */
bool waitUntil(long long until)
{
    for (;;) {
        const long long next = earliest(dueUs, nextSignalAt());
        if (until >= 0 && (next < 0 || next >= until)) {
            nowUs = until;
            return false;
        }
        if (next < 0)
            _exit(waitedForEverStatus);
        nowUs = next;
        if (playDueEvent())
            return true;
    }
}

void countCall()
{
    if (++calls > mostCalls)
        _exit(spunStatus);
}

bool hasRoom()
{
    return playing->roomAtUs >= 0 && nowUs >= playing->roomAtUs;
}

void raiseFor(int error)
{
    if (error == EPIPE)
        sendToSelf(SIGPIPE, SI_USER, getpid());
    if (error == EFBIG)
        sendToSelf(SIGXFSZ, SI_USER, getpid());
}

struct timeval asTimeval(long long atUs)
{
    struct timeval at;
    at.tv_sec = static_cast<time_t>(atUs / secondUs);
    at.tv_usec = static_cast<suseconds_t>(atUs % secondUs);
    return at;
}

long long asUs(const struct timeval &at)
{
    return at.tv_sec * secondUs + at.tv_usec;
}

void currentTimer(struct itimerval *timer)
{
    timer->it_interval = asTimeval(intervalUs);
    timer->it_value = asTimeval(dueUs < 0 ? 0 : dueUs > nowUs ? dueUs - nowUs : 1);
}

} // namespace

void playOutput(const OutputTimeline &timeline)
{
    playing = &timeline;
    fstat(STDOUT_FILENO, &played);
}

long long playedNow()
{
    return nowUs;
}

void linePlayed(bool inside)
{
    inLine = inside;
}

void letTimePass(long long forUs)
{
    (void)waitUntil(nowUs + forUs);
    catchUp();
}

bool stillThePlayedOutput()
{
    struct stat now;
    return fstat(STDOUT_FILENO, &now) == 0 && now.st_dev == played.st_dev &&
           now.st_ino == played.st_ino;
}

extern "C" ssize_t write(int fd, const void *buffer, std::size_t count)
{
    if (playing == nullptr || fd != STDOUT_FILENO || !stillThePlayedOutput())
        return syscall(SYS_write, fd, buffer, count);
    countCall();
    if (inLine && playing->budgetDueAtTheFirstWrite && !budgetWasDue && dueUs >= 0) {
        budgetWasDue = true;
        nowUs = dueUs;
    }
    catchUp();
    if (playing->takesNothing)
        return 0;
    if (playing->error != 0 && ++writes >= playing->errorFromWrite) {
        raiseFor(playing->error);
        errno = playing->error;
        return -1;
    }
    if (!hasRoom() && playing->nonBlocking) {
        errno = EAGAIN;
        return -1;
    }
    if (!hasRoom() && waitUntil(playing->roomAtUs)) {
        errno = EINTR;
        return -1;
    }
    return syscall(SYS_write, fd, buffer, count);
}

/* The C library declares poll's descriptors write-only, which they are not (g++ believes it). */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    if (playing == nullptr || count != 1 || fds[0].fd != STDOUT_FILENO)
        return static_cast<int>(syscall(SYS_poll, fds, count, timeoutMs));
    countCall();
    catchUp();
    const long long until =
        timeoutMs < 0 ? playing->roomAtUs : earliest(playing->roomAtUs, nowUs + timeoutMs * msUs);
    if (!hasRoom() && timeoutMs != 0 && waitUntil(until)) {
        errno = EINTR;
        return -1;
    }
    fds[0].revents = hasRoom() ? POLLOUT : 0;
    return hasRoom() ? 1 : 0;
}

extern "C" int setitimer(__itimer_which_t which, const struct itimerval *timer,
                         struct itimerval *old) noexcept
{
    if (playing == nullptr || which != ITIMER_REAL)
        return static_cast<int>(syscall(SYS_setitimer, which, timer, old));
    catchUp();
    if (inLine && playing->callersTimerDueAtTheFirstTimerCall && !callersTimerWasDue) {
        callersTimerWasDue = true;
        if (dueUs >= 0) {
            dueUs = nowUs;
            catchUp();
        }
    }
    const PlayedSignal &sent = playing->sentAsTheBudgetIsArmed;
    if (inLine && sent.atUs >= 0 && !sentBeforeArming && timerisset(&timer->it_value)) {
        sentBeforeArming = true;
        sendToSelf(SIGALRM, sent.code, sent.pid);
    }
    if (old != nullptr)
        currentTimer(old);
    dueUs = timerisset(&timer->it_value) ? nowUs + asUs(timer->it_value) : -1;
    intervalUs = asUs(timer->it_interval);
    return 0;
}

extern "C" int getitimer(__itimer_which_t which, struct itimerval *timer) noexcept
{
    if (playing == nullptr || which != ITIMER_REAL)
        return static_cast<int>(syscall(SYS_getitimer, which, timer));
    catchUp();
    currentTimer(timer);
    return 0;
}
