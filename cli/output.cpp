#include <cstdio>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "output.h"
#include "writer.h"

/*
 * The most time that the tool's writes may take, summed over a run's
 * lines: each writer is given what is left, counted by its own timer.
 */
static const long outputBudgetMicroseconds = 1000000;
static long budgetLeft = outputBudgetMicroseconds;
/*
 * Standard output refused one of the tool's writes (an error, or the budget
 * spent): from then on descriptor 1 is the placeholder, for the platform
 * library's writes too, and the tool writes nothing more.
 */
static bool refused = false;

/*
 * The lines of one platform call: the longest are a parameter mode's, its
 * line, the "Setting up" line and the banner, 236 bytes with the longest
 * numbers. A text that does not fit what is left of it sends the queue
 * first.
 */
static const std::size_t queueSize = 256;
static char queued[queueSize];
static std::size_t queuedLength = 0;

/* /dev/null, the character device 1, 3. */
static const unsigned int nullMajor = 1;
static const unsigned int nullMinor = 3;

/*
 * What fills a closed standard descriptor, and takes standard output's
 * place once it has refused a write: /dev/null, or, where there is none (a
 * minimal /dev at boot, a chroot), the root folder opened read-only, which
 * takes no line: a write to it fails.
 */
static int openPlaceholder()
{
    const int fd = open("/dev/null", O_RDWR);
    return fd >= 0 ? fd : open("/", O_RDONLY);
}

/*
 * Standard output refused a write: the placeholder takes descriptor 1, so
 * that the platform library's own writes meet no dead reader, full pipe
 * or size limit either.
 */
static void refuseOutput()
{
    refused = true;
    const int placeholder = openPlaceholder(); /* never 1: descriptor 1 is open */
    if (placeholder >= 0) {
        (void)dup2(placeholder, STDOUT_FILENO);
        (void)close(placeholder);
    }
}

/*
 * Whether standard output is /dev/null, where no write can block or raise
 * a signal: there the tool writes without a writer. Known by its device,
 * not its name; a regular file may stand on a frozen or network file
 * system, or past its size limit.
 */
static bool outputIsNull()
{
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) &&
           major(out.st_rdev) == nullMajor && minor(out.st_rdev) == nullMinor;
}

void queueOutput(const char *text, std::size_t length)
{
    if (refused)
        return;
    if (length > queueSize - queuedLength)
        sendOutput();
    if (length > queueSize)
        length = queueSize;
    std::memcpy(queued + queuedLength, text, length);
    queuedLength += length;
}

/*
 * What the platform library left in stdio's buffer goes first, as it was
 * printed first, but only while no thread of the library holds the stream,
 * which is never waited for; it is dropped from the buffer once handed to
 * a writer, or written here, so that what a handler adds while a line
 * waits is kept for later. A writer that cannot be started drops the lines
 * and leaves the buffer, which the next call, or the exit, writes.
 */
void sendOutput()
{
    OutputPart parts[2];
    std::size_t count = 0;
    const bool held = !refused && ftrylockfile(stdout) == 0;
    const std::size_t libraryLength = held && std::fwide(stdout, 0) <= 0 ? __fpending(stdout) : 0;
    if (libraryLength > 0) {
        parts[count].text = stdout->_IO_write_base;
        parts[count++].length = libraryLength;
    }
    if (!refused && queuedLength > 0) {
        parts[count].text = queued;
        parts[count++].length = queuedLength;
    }
    queuedLength = 0;
    if (count > 0) {
        FILE *handedOn = libraryLength > 0 ? stdout : NULL;
        const WriterOutcome outcome = outputIsNull()
                                          ? writeHere(parts, count, handedOn)
                                          : writeInAWriter(parts, count, &budgetLeft, handedOn);
        if (outcome == outputRefused)
            refuseOutput();
    }
    if (held)
        funlockfile(stdout);
}

/*
 * Started with descriptor 0, 1 or 2 closed, the next file opened (the
 * settings file, or one of the platform library's) would take its number,
 * and a line meant for standard output could land in it. Each gap is filled
 * first: open returns the lowest free descriptor.
 */
void prepareOutput()
{
    int fd = openPlaceholder();
    while (fd >= 0 && fd <= STDERR_FILENO)
        fd = openPlaceholder();
    if (fd > STDERR_FILENO)
        (void)close(fd);
}
