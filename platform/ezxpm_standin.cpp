/*
 * Stand-in for the phone's libezxpm.so, for machines that are not phones.
 * It only records what it was asked to do: when EZXPM_LOG names a file, each
 * call appends one line to it; otherwise the call does nothing. It never
 * writes to standard output, so the tool's own lines stay its own.
 *
 * With EZXPM_LOG_STDOUT set as well, the line also names what descriptor 1
 * is at the time of the call, so that a test can see where a line the tool
 * printed then would have gone.
 *
 * With EZXPM_CALL_MS set to a number of milliseconds below 1000, each call
 * also takes that long, as a call into the power manager may: it sleeps,
 * and a signal let through to the tool meanwhile cuts the sleep short, as
 * it would cut a real call's wait; the line then says " interrupted" after
 * the call.
 */
#include <cerrno>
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

static const int decimalBase = 10;
static const useconds_t usPerMs = 1000;

/* Takes the time EZXPM_CALL_MS asks for; false when a signal cut it short. */
static bool tookItsTime()
{
    const char *ms = std::getenv("EZXPM_CALL_MS");
    if (ms == NULL)
        return true;
    return usleep(static_cast<useconds_t>(std::strtol(ms, NULL, decimalBase)) * usPerMs) == 0 ||
           errno != EINTR;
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
    const char *cut = tookItsTime() ? "" : " interrupted";
    (void)std::fprintf(log, "PM_setupLcdSleepTime(%d)%s%s\n", timeout, cut, stdoutNote);
    (void)std::fclose(log);
}
