/*
 * Replaces the C library's gettimeofday, nanosleep, fstat and fstat64 so that one read of the
 * settings file runs on a simulated clock. readOnTimeline resets the shared state, plays the
 * events up to the start, runs the reader, then clears playing, which sends later calls back to
 * the real system. In between, sleeps move nowNs forward and play the events they pass, rewriting
 * the real file, while fstat reports the simulated change time.
 */
#include "save_timeline.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "settings/settings.h"

namespace
{

const long long nsPerSecond = 1000000000;
/* The clock at the timeline's start, less where in its second that falls. */
const long long clockBaseSeconds = 1700000000;

/* An event at a look comes this long after the reading, as the next call would. */
const long long lookToEventNs = 1000;

const Timeline *playing = nullptr;
std::size_t nextEvent = 0;
long long nowNs = 0;   /* on the timeline */
long long clockNs = 0; /* what the clock reads, less nowNs */
long long ctimeNs = 0; /* the file's change time, on the clock */
int looks = 0;
int stats = 0;
TimelineRun run;

struct timespec asTimespec(long long ns)
{
    struct timespec at;
    at.tv_sec = static_cast<time_t>(ns / nsPerSecond);
    at.tv_nsec = static_cast<long>(ns % nsPerSecond);
    return at;
}

// Leaves ctimeNs alone, so a Filled event changes the bytes without any sign in the change time;
// play sets it for Saved only.
void writeContent(int value)
{
    const int fd = open(playing->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string text = value == -1 ? "" : "DiaplyTimeout = " + std::to_string(value) + "\n";
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    close(fd);
}

void play(const SaveEvent &event)
{
    if (event.kind == ClockStepped) {
        clockNs += event.ns;
        return;
    }
    writeContent(event.value);
    if (event.kind == Saved)
        ctimeNs = nowNs + clockNs + event.ns;
}

/* Lets time pass up to until, playing what happens meanwhile. */
void passTime(long long until)
{
    const std::vector<SaveEvent> &events = playing->events;
    // An event exactly at until is played too. nextEvent survives between calls, so a later sleep
    // resumes after the last event played.
    for (; nextEvent < events.size() && events[nextEvent].atNs <= until; nextEvent++) {
        nowNs = events[nextEvent].atNs;
        play(events[nextEvent]);
    }
    nowNs = until;
}

// A template because struct stat and struct stat64 are separate types. The raw syscall keeps it
// from calling the interposed fstat again.
template <typename Stat> int fstatOnTimeline(int fd, Stat *st)
{
    if (syscall(SYS_fstat, fd, st) != 0)
        return -1;
    if (playing == nullptr)
        return 0;
    st->st_ctim = asTimespec(playing->wholeSeconds ? ctimeNs - ctimeNs % nsPerSecond : ctimeNs);
    st->st_mtim = st->st_ctim;
    // stats counts from 1, so a failingStat of 0 never matches.
    if (++stats != playing->failingStat)
        return 0;
    run.statFailed = true;
    errno = EIO;
    return -1;
}

} // namespace

extern "C" int gettimeofday(struct timeval *__restrict now, void *__restrict /* zone */) noexcept
{
    if (playing == nullptr) {
        struct timespec real;
        clock_gettime(CLOCK_REALTIME, &real);
        now->tv_sec = real.tv_sec;
        now->tv_usec = real.tv_nsec / 1000;
        return 0;
    }
    const long long clock = nowNs + clockNs;
    now->tv_sec = static_cast<time_t>(clock / nsPerSecond);
    now->tv_usec = static_cast<suseconds_t>(clock % nsPerSecond / 1000);
    // The event comes after now is filled in, so the reader holds a time from before the change.
    if (++looks == playing->atLook.look) {
        nowNs += lookToEventNs;
        play(playing->atLook.event);
    }
    return 0;
}

extern "C" int nanosleep(const struct timespec *length, struct timespec *left)
{
    if (playing == nullptr)
        return static_cast<int>(syscall(SYS_nanosleep, length, left));
    if (length->tv_sec < 0 || length->tv_nsec < 0 || length->tv_nsec >= nsPerSecond) {
        run.invalidSleeps++;
        errno = EINVAL;
        return -1;
    }
    const long long ns = length->tv_sec * nsPerSecond + length->tv_nsec;
    // Only a sleep longer than signalAfterNs is cut, and only once per run: with 40 ms set, a 110
    // ms sleep ends after 40 ms with EINTR and 70 ms in left.
    if (!run.sleepCut && playing->signalAfterNs > 0 && ns > playing->signalAfterNs) {
        run.sleepCut = true;
        run.sleptNs += playing->signalAfterNs;
        passTime(nowNs + playing->signalAfterNs);
        if (left != nullptr)
            *left = asTimespec(ns - playing->signalAfterNs);
        errno = EINTR;
        return -1;
    }
    run.sleptNs += ns;
    passTime(nowNs + ns);
    return 0;
}

/* The C library's fstat, interposed; the reader, built for large files, calls it as fstat64. */
extern "C" int fstat(int fd, struct stat *st) noexcept
{
    return fstatOnTimeline(fd, st);
}

extern "C" int fstat64(int fd, struct stat64 *st) noexcept
{
    return fstatOnTimeline(fd, st);
}

TimelineRun readOnTimeline(const Timeline &timeline)
{
    run = TimelineRun();
    playing = &timeline;
    nextEvent = 0;
    nowNs = 0;
    clockNs = clockBaseSeconds * nsPerSecond + timeline.secondNs;
    ctimeNs = 0;
    looks = 0;
    stats = 0;
    // Needs playing set already, since the path comes from it. The file starts empty, with a
    // change time of 0, long before the clock's base.
    writeContent(-1);
    passTime(timeline.startNs);
    run.timeout = readStoredTimeoutFrom(timeline.path.c_str());
    playing = nullptr;
    return run;
}
