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

#include "platform/ezxpm.h"
#include "settings/settings.h"

static const char restoreWord[] = "restore";
static const int usageStatus = -2;

static void printBanner()
{
    std::puts(" napglow sets the display sleep time through the phone's power manager.");
    std::puts(" Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.");
}

/*
 * Every line is out before the platform acts, even if the call never returns.
 * A failed flush changes nothing about what is applied, so it is not checked.
 */
static void applyTimeout(int timeout)
{
    (void)std::fflush(stdout);
    PM_setupLcdSleepTime(timeout);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::puts("napglow timeout");
        printBanner();
        return usageStatus;
    }

    int timeout;
    if (std::strcmp(argv[1], restoreWord) == 0) {
        timeout = readStoredTimeout();
        std::printf("Restore mode, readed value %d\n", timeout);
        if (timeout == noStoredTimeout) {
            std::puts("Read config file error, do nothing!");
            return noStoredTimeout;
        }
        applyTimeout(timeout);
    } else {
        timeout = readDecimal(argv[1]);
        std::printf("Setup param mode, readed value %d\n", timeout);
    }

    std::printf("Setting up LcdSleepTime to %d ...\n", timeout);
    printBanner();
    applyTimeout(timeout);
    return timeout;
}
