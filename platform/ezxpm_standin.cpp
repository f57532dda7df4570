/*
 * Stand-in for the phone's libezxpm.so, for machines that are not phones.
 * It only records what it was asked to do: when EZXPM_LOG names a file, each
 * call appends one line to it; otherwise the call does nothing. It never
 * writes to standard output, so the tool's own lines stay its own.
 *
 * With EZXPM_LOG_STDOUT set as well, the line also names what descriptor 1
 * is at the time of the call, so that a test can see where a line the tool
 * printed then would have gone.
 */
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "ezxpm.h"

static const std::size_t pathSize = 256;
static const std::size_t stdoutNoteSize = pathSize + sizeof " stdout=";

/* What descriptor 1 refers to, as " stdout=TARGET", into out. */
static void describeStdout(char *out, std::size_t size)
{
    char target[pathSize];
    const ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    (void)std::snprintf(out, size, " stdout=%s", length > 0 ? target : "closed");
}

extern "C" void PM_setupLcdSleepTime(int timeout)
{
    const char *path = std::getenv("EZXPM_LOG");
    if (path == NULL || *path == '\0')
        return;
    /* Before the log is opened, which may itself take descriptor 1. */
    char stdoutNote[stdoutNoteSize] = "";
    if (std::getenv("EZXPM_LOG_STDOUT") != NULL)
        describeStdout(stdoutNote, sizeof stdoutNote);
    std::FILE *log = std::fopen(path, "a");
    if (log == NULL)
        return;
    /* A record that cannot be written is simply missing; the call never fails. */
    (void)std::fprintf(log, "PM_setupLcdSleepTime(%d)%s\n", timeout, stdoutNote);
    (void)std::fclose(log);
}
