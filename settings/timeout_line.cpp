#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "settings.h"

static const char timeoutKey[] = "DiaplyTimeout = ";
static const std::size_t valueSize = 100;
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
 * Reads from where the open file stands to its first key line, through one
 * window of fixed size: memory is the same for any file. The window begins
 * at a line start, so findKeyedLine can take it as a text. Its complete
 * lines are searched as they arrive, so the first key line is final once
 * its line feed is in; only the unfinished last line is carried into the
 * next read. A line that fills the whole window is the key line, cut to the
 * value buffer (a key and 99 bytes fit many times over), or a line that is
 * skipped to its end without being held. The first NUL byte, or the end of
 * the file, ends the text. A read error ends the scan without a value,
 * since what was read might hold a number cut short.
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

int readTimeoutLine(int fd)
{
    char value[valueSize];
    std::size_t remainderLength = 0;
    if (!readKeyLine(fd, value, &remainderLength) || !isReadableValue(value, remainderLength))
        return noStoredTimeout;
    return readDecimal(value);
}
