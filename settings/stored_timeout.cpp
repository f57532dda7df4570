/*
 * A settings file past 2 GiB must read the same on a 32-bit phone: large-file
 * offsets and sizes, the C library's standard feature-test macro.
 */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings.h"

static const char settingsPath[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char timeoutKey[] = "DiaplyTimeout = ";
static const std::size_t valueSize = 100;
/* The most that one read asks for, and the least the buffer grows by. */
static const std::size_t readChunk = 65536;
/* The longest text a buffer can hold with its terminating NUL. */
static const std::size_t largestText = static_cast<std::size_t>(-1) - 1;
/* What decimal reading skips at the start: the C locale's white space. */
static const char whiteSpace[] = " \t\n\v\f\r";

/* The buffer size for the next read: doubled, at least one chunk more, at most the size. */
static std::size_t grownCapacity(std::size_t capacity, std::size_t size)
{
    const std::size_t more = capacity > readChunk ? capacity : readChunk;
    return size - capacity < more ? size : capacity + more;
}

/*
 * The text of an open regular file of at most size bytes, as a NUL-terminated
 * string that the caller frees, or NULL when the file yields nothing, a read
 * fails or there is no memory for it.
 *
 * A NUL byte ends the text, so reading stops once one was read: the text
 * seen is the same, and a sparse file, whose holes read as NUL bytes, costs
 * what stands before its first hole, not the size it claims. The buffer grows
 * with what was read (doubling, so to at most twice that and one chunk), and
 * never beyond the size the file had when it was opened;
 * end of file ends the text. An interrupted read is retried; any other read
 * error loses the text, since a value cut short by it would be wrong.
 */
static char *readText(int fd, std::size_t size)
{
    char *text = NULL;
    std::size_t capacity = 0;
    std::size_t length = 0;
    bool ended = false;
    while (!ended && length < size) {
        if (length == capacity) {
            capacity = grownCapacity(capacity, size);
            char *grown = static_cast<char *>(std::realloc(text, capacity + 1));
            if (grown == NULL) {
                std::free(text);
                return NULL;
            }
            text = grown;
        }
        const std::size_t wanted = capacity - length < readChunk ? capacity - length : readChunk;
        const ssize_t got = read(fd, text + length, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::free(text);
            return NULL;
        }
        const std::size_t gotBytes = static_cast<std::size_t>(got);
        ended = gotBytes == 0 || std::memchr(text + length, '\0', gotBytes) != NULL;
        length += gotBytes;
    }
    if (length == 0) {
        std::free(text);
        return NULL;
    }
    text[length] = '\0';
    return text;
}

/*
 * A file size as a count of bytes to read: off_t is wider than size_t on a
 * 32-bit phone, and what memory cannot hold is never read anyway.
 */
static std::size_t readableSize(off_t size)
{
    const std::size_t bytes = static_cast<std::size_t>(size);
    return static_cast<off_t>(bytes) == size && bytes <= largestText ? bytes : largestText;
}

/*
 * Opening never waits and never makes the file a controlling terminal, so a
 * FIFO or a device at the path costs nothing; then only a regular file is
 * read (symlinks are followed). Its size comes from the open file itself.
 */
static char *readSettingsFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return NULL;
    struct stat status;
    char *text = NULL;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        text = readText(fd, readableSize(status.st_size));
    (void)close(fd); /* read only: nothing is lost if closing fails */
    return text;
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

int readStoredTimeoutFrom(const char *path)
{
    char *text = readSettingsFile(path);
    if (text == NULL)
        return noStoredTimeout;

    char value[valueSize];
    const std::size_t remainderLength = findKeyedLine(text, timeoutKey, 1, value, sizeof value);
    std::free(text);
    if (!isReadableValue(value, remainderLength))
        return noStoredTimeout;
    return readDecimal(value);
}

int readStoredTimeout()
{
    return readStoredTimeoutFrom(settingsPath);
}
