/*
 * A settings file past 2 GiB must read the same on a 32-bit phone: large-file
 * offsets and sizes, the C library's standard feature-test macro.
 */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "settings.h"

static const char settingsPath[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
/* A file that changes under every one of this many passes gives no value. */
static const int readPasses = 3;
static const long nsPerSecond = 1000000000;
static const long nsPerMicrosecond = 1000;
/*
 * How long a write may still be changing the data after it began: a write
 * sets the change time as it starts, then fills the file front to back,
 * with size and change time as they are. A pass is trusted only once the
 * last write it could overlap began at least this long before it.
 */
static const long writeSettleNs = 100000000;
/*
 * How much later than its change time a write may have begun: file times
 * come from the kernel's clock tick (10 ms at the most), and, where they
 * hold whole seconds (nanoseconds 0: Linux 2.4, ext4 with small inodes,
 * flash file systems), from the start of the second.
 */
static const long clockTickNs = 10000000;

/*
 * Whether the open file is as it was: the descriptor's file is always the
 * same one, and every change of its content (a write, a truncation) sets
 * its change time, which no program can set back. The size also shows a
 * write that is still growing the file when its change time was set long
 * before.
 */
static bool isUnchanged(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

/*
 * The file's state, and the time of day just after it was taken: the clock
 * that file times come from. Read after fstat, so that no write can come
 * between the two and look as if it were made later than now.
 */
static bool lookAt(int fd, struct stat *st, struct timespec *seenAt)
{
    if (fstat(fd, st) != 0)
        return false;
    struct timeval now = {0, 0};
    (void)gettimeofday(&now, NULL);
    seenAt->tv_sec = now.tv_sec;
    seenAt->tv_nsec = now.tv_usec * nsPerMicrosecond;
    return true;
}

static bool isBefore(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/* at + ns, for ns below a second; no division: the phone's core has no divide instruction. */
static struct timespec later(struct timespec at, long ns)
{
    at.tv_nsec += ns;
    if (at.tv_nsec >= nsPerSecond) {
        at.tv_nsec -= nsPerSecond;
        at.tv_sec++;
    }
    return at;
}

/*
 * When a pass over the file in state st can be trusted: writeSettleNs after
 * the latest moment its last write can have begun.
 */
static struct timespec trustedFrom(const struct stat &st)
{
    struct timespec began = st.st_ctim;
    if (began.tv_nsec == 0)
        began.tv_sec++; /* whole seconds: the write may have begun until the second's end */
    return later(later(began, clockTickNs), writeSettleNs);
}

/*
 * How long to wait, from seenAt on, before a pass over the file in state st
 * can be trusted. A change time ahead of the clock dates nothing: the clock
 * was set back since the save, or while it was under way. But the write
 * that set it began before this look, so the clock tick and the settle,
 * counted from the look, are enough whatever the clock did. The clock reads
 * whole microseconds, so a change time within the microsecond after seenAt
 * is not ahead. The wait is counted from this one look at the clock and
 * slept as a length, so no step of the clock can stretch it past the
 * longest settle, 1.11 s, or cut it short.
 */
static struct timespec settleWait(const struct stat &st, const struct timespec &seenAt)
{
    struct timespec wait = {0, 0};
    if (isBefore(later(seenAt, nsPerMicrosecond - 1), st.st_ctim)) {
        wait.tv_nsec = clockTickNs + writeSettleNs;
        return wait;
    }
    const struct timespec from = trustedFrom(st);
    if (!isBefore(seenAt, from))
        return wait;
    wait.tv_sec = from.tv_sec - seenAt.tv_sec;
    wait.tv_nsec = from.tv_nsec - seenAt.tv_nsec;
    if (wait.tv_nsec < 0) {
        wait.tv_nsec += nsPerSecond;
        wait.tv_sec--;
    }
    return wait;
}

enum Settling { Settled, ChangedMeanwhile, CannotTell };

/*
 * Waits until a pass over the open file, in the state *st first seen at
 * *seenAt, can be trusted, and looks at the file again when it had to wait:
 * a file changed meanwhile (a truncation followed by the write) is in *st
 * and *seenAt in its new state.
 */
static Settling waitUntilSettled(int fd, struct stat *st, struct timespec *seenAt)
{
    struct timespec left = settleWait(*st, *seenAt);
    if (left.tv_sec == 0 && left.tv_nsec == 0)
        return Settled;
    int slept = 0;
    do
        slept = nanosleep(&left, &left);
    while (slept != 0 && errno == EINTR);
    struct stat then;
    if (!lookAt(fd, &then, seenAt))
        return CannotTell;
    if (isUnchanged(*st, then))
        return Settled;
    *st = then;
    return ChangedMeanwhile;
}

/*
 * The timeout of one whole version of the open file, when it is a regular
 * file (symlinks are followed). Another program may be saving the file
 * meanwhile, and a write under way shows a reader old bytes and new ones at
 * once, while the file's size and change time already stand as they will;
 * a save may also truncate the file and write it a moment later. So a pass
 * counts only when it began long enough after the file's last change that
 * no write can still be filling it, and the file is found after the pass
 * as it was before; otherwise the file is read again from its start, at
 * most readPasses times. Only a file that stays empty past that wait is
 * empty. A file that was saved a moment ago costs a wait of up to 0.11 s
 * (where file times hold whole seconds, up to 1.11 s); one left alone, as
 * at boot, is one pass without a wait, or after 0.11 s when the clock
 * stands behind its change time. A file that stays the same but yields
 * fewer bytes than its size (a sysfs file) reads as it is.
 */
static int readSteadyTimeout(int fd)
{
    struct stat st;
    struct timespec seenAt;
    if (!lookAt(fd, &st, &seenAt) || !S_ISREG(st.st_mode))
        return noStoredTimeout;
    for (int pass = 0; pass < readPasses; pass++) {
        const Settling settling = waitUntilSettled(fd, &st, &seenAt);
        if (settling == CannotTell)
            return noStoredTimeout;
        if (settling == ChangedMeanwhile)
            continue;
        if (st.st_size <= 0)
            return noStoredTimeout;
        if (pass > 0 && lseek(fd, 0, SEEK_SET) != 0)
            return noStoredTimeout;
        const int timeout = readTimeoutLine(fd);
        struct stat after;
        if (!lookAt(fd, &after, &seenAt))
            return noStoredTimeout;
        if (isUnchanged(st, after))
            return timeout;
        st = after;
    }
    return noStoredTimeout;
}

/*
 * Opening never waits and never makes the file a controlling terminal, so a
 * FIFO or a device at the path costs nothing.
 */
int readStoredTimeoutFrom(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return noStoredTimeout;
    const int timeout = readSteadyTimeout(fd);
    (void)close(fd); /* read only: nothing is lost if closing fails */
    return timeout;
}

int readStoredTimeout()
{
    return readStoredTimeoutFrom(settingsPath);
}
