/*
 * napglow: sets the phone's display sleep time.
 *
 *   napglow TIMEOUT   apply TIMEOUT, read as a decimal number
 *   napglow restore   apply the timeout stored in the settings file
 *
 * Every message goes to standard output; the exit status is the value that
 * was applied, -2 for wrong usage, -1 when restore finds no stored value.
 */
#include <cstdio>
#include <cstring>

#include "output.h"
#include "platform/ezxpm.h"
#include "settings/settings.h"

static const char restoreWord[] = "restore";
static const int usageStatus = -2;
static const std::size_t lineSize = 128;

/* Queues a line that snprintf made: length is its result, size the buffer's. */
static void writeFormatted(const char *line, int length, std::size_t size)
{
    if (length > 0)
        queueOutput(line, static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length)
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

static void printBanner()
{
    static const char banner[] =
        " napglow sets the display sleep time through the phone's power manager.\n"
        " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";
    queueOutput(banner, sizeof banner - 1);
}

/* Every line printed so far is out before the platform acts. */
static void applyTimeout(int timeout)
{
    sendOutput();
    PM_setupLcdSleepTime(timeout);
}

/* The run's last lines, and what the library printed in its last call. */
static int endRun(int status)
{
    sendOutput();
    return status;
}

int main(int argc, char **argv)
{
    prepareOutput();

    if (argc != 2) {
        printLine("napglow timeout");
        printBanner();
        return endRun(usageStatus);
    }

    int timeout;
    if (std::strcmp(argv[1], restoreWord) == 0) {
        timeout = readStoredTimeout();
        printValueLine("Restore mode, readed value %d\n", timeout);
        if (timeout == noStoredTimeout) {
            printLine("Read config file error, do nothing!");
            return endRun(noStoredTimeout);
        }
        applyTimeout(timeout);
    } else {
        timeout = readDecimal(argv[1]);
        printValueLine("Setup param mode, readed value %d\n", timeout);
    }

    printValueLine("Setting up LcdSleepTime to %d ...\n", timeout);
    printBanner();
    applyTimeout(timeout);
    return endRun(timeout);
}
