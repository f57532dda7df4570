/*
 * napglow: sets the phone's display sleep time.
 *
 *   napglow TIMEOUT   apply TIMEOUT, read as a decimal number
 *   napglow restore   apply the timeout stored in the settings file
 *
 * Every message goes to standard output; the exit status is the value that
 * was applied, -2 for wrong usage, -1 when restore finds no stored value.
 */
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/ezxpm.h"
#include "settings/settings.h"

static const char restoreWord[] = "restore";
static const int usageStatus = -2;
static const std::size_t lineSize = 128;
static const int outputWaitMs = 1000;

/*
 * The lines only report progress; the job is the platform call. So a line
 * that cannot be written is dropped, and nothing about standard output may
 * end the tool or hold it up: it is written unbuffered, each line whole and
 * at once, so every line is out before the platform acts; a write error is
 * ignored; and a standard output that stays unwritable for outputWaitMs (a
 * reader that has stopped reading) loses that line and every later one, so
 * that it costs the run that long once, not once per line.
 */
static void writeOutput(const char *text, std::size_t length)
{
    static bool stalled = false;
    while (length > 0 && !stalled) {
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, outputWaitMs);
        stalled = ready == 0;
        if (ready != 1 || out.revents != POLLOUT)
            return;
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

/* Writes a line that snprintf made: length is its result, size the buffer's. */
static void writeFormatted(const char *line, int length, std::size_t size)
{
    if (length > 0)
        writeOutput(line, static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length)
                                                                  : size - 1);
}

static void printLine(const char *text)
{
    char line[lineSize];
    writeFormatted(line, std::snprintf(line, sizeof line, "%s\n", text), sizeof line);
}

/* Prints format, which ends in its own newline, with %d standing for value. */
static void printValueLine(const char *format, int value)
{
    char line[lineSize];
    writeFormatted(line, std::snprintf(line, sizeof line, format, value), sizeof line);
}

/* The two banner lines go out in one write, as they always stand together. */
static void printBanner()
{
    static const char banner[] =
        " napglow sets the display sleep time through the phone's power manager.\n"
        " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";
    writeOutput(banner, sizeof banner - 1);
}

/*
 * A reader of standard output that has gone, or a file past its size limit,
 * would kill the tool with SIGPIPE or SIGXFSZ at its next line, before the
 * call. Ignored, they turn into write errors, which writeOutput ignores.
 */
static void ignoreOutputSignals()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

/*
 * Started with descriptor 0, 1 or 2 closed, the next file opened (the
 * settings file, or one of the platform library's) would take its number,
 * and a line meant for standard output could land in it. Each gap is filled
 * with /dev/null first: open returns the lowest free descriptor.
 */
static void openMissingStandardFiles()
{
    int fd = open("/dev/null", O_RDWR);
    while (fd >= 0 && fd <= STDERR_FILENO)
        fd = open("/dev/null", O_RDWR);
    if (fd > STDERR_FILENO)
        (void)close(fd);
}

int main(int argc, char **argv)
{
    openMissingStandardFiles();
    ignoreOutputSignals();

    if (argc != 2) {
        printLine("napglow timeout");
        printBanner();
        return usageStatus;
    }

    int timeout;
    if (std::strcmp(argv[1], restoreWord) == 0) {
        timeout = readStoredTimeout();
        printValueLine("Restore mode, readed value %d\n", timeout);
        if (timeout == noStoredTimeout) {
            printLine("Read config file error, do nothing!");
            return noStoredTimeout;
        }
        PM_setupLcdSleepTime(timeout);
    } else {
        timeout = readDecimal(argv[1]);
        printValueLine("Setup param mode, readed value %d\n", timeout);
    }

    printValueLine("Setting up LcdSleepTime to %d ...\n", timeout);
    printBanner();
    PM_setupLcdSleepTime(timeout);
    return timeout;
}
