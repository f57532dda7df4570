/*
 * Stand-in for the phone's libezxpm.so, for machines that are not phones.
 * It only records what it was asked to do: when EZXPM_LOG names a file, each
 * call appends one line to it; otherwise the call does nothing. It never
 * writes to standard output, so the tool's own lines stay its own.
 */
#include <cstdio>
#include <cstdlib>

#include "ezxpm.h"

extern "C" void PM_setupLcdSleepTime(int timeout)
{
    const char *path = std::getenv("EZXPM_LOG");
    if (path == NULL || *path == '\0')
        return;
    std::FILE *log = std::fopen(path, "a");
    if (log == NULL)
        return;
    /* A record that cannot be written is simply missing; the call never fails. */
    (void)std::fprintf(log, "PM_setupLcdSleepTime(%d)\n", timeout);
    (void)std::fclose(log);
}
