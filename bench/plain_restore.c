/*
 * What napglow restore does, as a plain program does it: one read of the
 * whole settings file, the key found at a line start, the same lines, each
 * with one bare write(2), and the same two platform calls, through the same
 * library. No care for standard output or the file; a yardstick, not a tool.
 */
#include <stdio.h>
#include <unistd.h>

#include "whole_file_value.h"

void PM_setupLcdSleepTime(int timeout);

static const char settings[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char banner[] =
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";

static void say(const char *text, int length)
{
    if (length > 0)
        (void)write(STDOUT_FILENO, text, (size_t)length);
}

int main(void)
{
    char line[128];
    long value = -1;
    const int timeout = wholeFileValue(settings, &value) == 0 ? (int)value : -1;
    say(line, snprintf(line, sizeof line, "Restore mode, readed value %d\n", timeout));
    if (timeout == -1) {
        say("Read config file error, do nothing!\n", 36);
        return 255;
    }
    PM_setupLcdSleepTime(timeout);
    say(line, snprintf(line, sizeof line, "Setting up LcdSleepTime to %d ...\n", timeout));
    say(banner, (int)sizeof banner - 1);
    PM_setupLcdSleepTime(timeout);
    return timeout;
}
