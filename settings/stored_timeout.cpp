/*
 * A settings file past 2 GiB must read the same on a 32-bit phone: large-file
 * offsets and sizes, the C library's standard feature-test macro.
 */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "settings.h"

static const char settingsPath[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char timeoutKey[] = "DiaplyTimeout = ";
static const std::size_t valueSize = 100;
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
 * come from the kernel's clock tick (10 ms at the most), or, where they
 * hold whole seconds (nanoseconds 0: ext4 with small inodes, flash file
 * systems), from the start of the second.
 */
static const long clockTickNs = 10000000;
/* What decimal reading skips at the start: the C locale's white space. */
static const char whiteSpace[] = " \t\n\v\f\r";

/* Whether lines, which begin at a line start, hold the key line. */
static bool findTimeoutLine(const char *lines, char *value, std::size_t *remainderLength)
{
    *remainderLength = findKeyedLine(lines, timeoutKey, 1, value, valueSize);
    return *remainderLength != noKeyedLine;
}

/* read, retried when a signal interrupts it before it has read anything. */
static ssize_t readRetrying(int fd, char *buffer, std::size_t size)
{
    ssize_t got = 0;
    do
        got = read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

/* Where the line after the first line of text begins; NULL when text has one line. */
static char *nextLine(char *text)
{
    char *const lf = std::strchr(text, '\n');
    return lf != NULL ? lf + 1 : NULL;
}

/*
 * One pass over the open file from where it stands to the first key line,
 * through one window of fixed size: memory is the same for any file. The
 * window begins at a line start, so findKeyedLine can take it as a text.
 * Its complete lines are searched as they arrive, so the first key line is
 * final once its line feed is in; only the unfinished last line is carried
 * into the next read. A line that fills the whole window is the key line,
 * cut to the value buffer (a key and 99 bytes fit many times over), or a
 * line that is skipped to its end without being held. The first NUL byte,
 * or the end of the file, ends the text. A read error ends the pass without
 * a value, since what was read might hold a number cut short.
 *
 * The window is static: one reader at a time, in a single-threaded tool.
 */
static bool readKeyLine(int fd, char *value, std::size_t *remainderLength)
{
    static char window[settingsWindowSize + 1];
    std::size_t held = 0;  /* the unfinished line carried from the last read */
    bool skipping = false; /* inside a line too long to hold, not the key line */
    for (;;) {
        const ssize_t got = readRetrying(fd, window + held, settingsWindowSize - held);
        if (got < 0)
            return false;
        char *const readEnd = window + held + got;
        *readEnd = '\0';
        char *const end = window + held + std::strlen(window + held);
        const bool textEnds = got == 0 || end != readEnd;

        char *lines = skipping ? nextLine(window) : window;
        skipping = lines == NULL;
        if (skipping && textEnds)
            return false;
        if (skipping)
            continue;
        /* Where the complete lines end: at the text's end, or at the last line feed. */
        char *const complete = textEnds ? end : std::strrchr(lines, '\n');
        if (complete != NULL) {
            *complete = '\0';
            if (findTimeoutLine(lines, value, remainderLength) || textEnds)
                return *remainderLength != noKeyedLine;
            lines = complete + 1;
        } else if (lines == window && end == window + settingsWindowSize) {
            if (findTimeoutLine(lines, value, remainderLength))
                return true;
            skipping = true;
            held = 0;
            continue;
        }
        held = static_cast<std::size_t>(end - lines);
        std::memmove(window, lines, held);
    }
}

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

/* The time of day, the clock that file times are taken from. */
static struct timespec timeNow()
{
    struct timeval now = {0, 0};
    (void)gettimeofday(&now, NULL);
    struct timespec at;
    at.tv_sec = now.tv_sec;
    at.tv_nsec = now.tv_usec * nsPerMicrosecond;
    return at;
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
 * When a pass over the file in state st, first seen so at seenAt, can be
 * trusted: writeSettleNs after the latest moment its last write can have
 * begun. A change time in the future (the clock was set back since) dates
 * nothing, and the state is dated from when it was seen.
 */
static struct timespec trustedFrom(const struct stat &st, const struct timespec &seenAt)
{
    const struct timespec began = isBefore(st.st_ctim, seenAt) ? st.st_ctim : seenAt;
    const struct timespec latest =
        st.st_ctim.tv_nsec == 0 ? later(began, nsPerSecond - 1) : later(began, clockTickNs);
    return later(latest, writeSettleNs);
}

/*
 * Sleeps from now until when, as measured now: a clock set back meanwhile
 * cannot make the wait longer.
 */
static void sleepUntil(const struct timespec &now, const struct timespec &when)
{
    struct timespec left;
    left.tv_sec = when.tv_sec - now.tv_sec;
    left.tv_nsec = when.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += nsPerSecond;
        left.tv_sec--;
    }
    int slept = 0;
    do
        slept = nanosleep(&left, &left);
    while (slept != 0 && errno == EINTR);
}

/*
 * Waits until a pass over the open file, in the state *st first seen at
 * *seenAt, can be trusted. False when it changed meanwhile: *st and *seenAt
 * are then its new state, or when fstat fails.
 */
static bool waitUntilTrusted(int fd, struct stat *st, struct timespec *seenAt)
{
    const struct timespec from = trustedFrom(*st, *seenAt);
    const struct timespec now = timeNow();
    if (!isBefore(now, from))
        return true;
    sleepUntil(now, from);
    struct stat then;
    if (fstat(fd, &then) != 0)
        return false;
    if (isUnchanged(*st, then))
        return true;
    *st = then;
    *seenAt = timeNow();
    return false;
}

/*
 * Whether the value, the remainder of the key line as kept in the value
 * buffer, holds something to read: not only white space, and, when the
 * remainder was cut to the buffer, not a number that runs into the cut and so
 * may go on beyond it.
 */
static bool isReadableValue(const char *value, std::size_t remainderLength)
{
    const char *at = value + std::strspn(value, whiteSpace);
    if (*at == '\0')
        return false;
    if (remainderLength < valueSize)
        return true;
    if (*at == '+' || *at == '-')
        at++;
    at += std::strspn(at, "0123456789");
    return *at != '\0';
}

/*
 * The timeout of one whole version of the open file, when it is a regular
 * file that is not empty (symlinks are followed). Another program may be
 * saving the file meanwhile, and a write under way shows a reader old bytes
 * and new ones at once, while the file's size and change time already stand
 * as they will. So a pass counts only when it began long enough after the
 * file's last change that no write can still be filling it, and the file is
 * found after the pass as it was before; otherwise the file is read again
 * from its start, at most readPasses times. A file that was saved a moment
 * ago costs a wait of up to writeSettleNs (and, where file times hold whole
 * seconds, up to a second more); one left alone, as at boot, is one pass. A
 * file that stays the same but yields fewer bytes than its size (a sysfs
 * file) reads as it is.
 */
static int readSteadyTimeout(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return noStoredTimeout;
    struct timespec seenAt = timeNow();
    for (int pass = 0; pass < readPasses; pass++) {
        if (!S_ISREG(st.st_mode) || st.st_size <= 0)
            return noStoredTimeout;
        if (!waitUntilTrusted(fd, &st, &seenAt))
            continue;
        if (pass > 0 && lseek(fd, 0, SEEK_SET) != 0)
            return noStoredTimeout;
        char value[valueSize];
        std::size_t remainderLength = 0;
        const bool found = readKeyLine(fd, value, &remainderLength);
        struct stat after;
        if (fstat(fd, &after) != 0)
            return noStoredTimeout;
        if (isUnchanged(st, after))
            return found && isReadableValue(value, remainderLength) ? readDecimal(value)
                                                                    : noStoredTimeout;
        st = after;
        seenAt = timeNow();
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
