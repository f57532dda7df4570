/*
 * How the stand-in's call prints to standard output, as a closed library's
 * debug traces may; EZXPM_PRINT chooses:
 *   stdio   a line with stdio, left in its buffer
 *   fflush  the same, then fflush
 *   write   a line with write(2) on descriptor 1
 *   burst   64 KiB of such lines with one write(2)
 * What it printed, and what standard output took of a write, go into the
 * record.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "standin.h"

static const char printedLine[] = "libezxpm: display sleep time ok\n";
static const std::size_t burstLines = 2048;
static const std::size_t burstSize = burstLines * (sizeof printedLine - 1);

static void noteWrite(char *note, std::size_t size, const char *how, ssize_t taken,
                      std::size_t length)
{
    if (taken < 0)
        (void)std::snprintf(note, size, " printed by %s: %s", how, std::strerror(errno));
    else
        (void)std::snprintf(note, size, " printed by %s: %ld of %lu bytes", how,
                            static_cast<long>(taken), static_cast<unsigned long>(length));
}

/* A burst of lines, made once: the library's buffer of traces. */
static const char *burst()
{
    static char lines[burstSize];
    for (std::size_t i = 0; i < burstLines; i++)
        std::memcpy(lines + i * (sizeof printedLine - 1), printedLine, sizeof printedLine - 1);
    return lines;
}

void printAsAsked(char *note, std::size_t size)
{
    note[0] = '\0';
    const char *print = std::getenv("EZXPM_PRINT");
    if (print == NULL)
        return;
    if (std::strcmp(print, "stdio") == 0 || std::strcmp(print, "fflush") == 0) {
        const int put = std::fputs(printedLine, stdout);
        const int flush = print[0] == 'f' ? std::fflush(stdout) : 0;
        (void)std::snprintf(note, size, " printed by %s%s", print,
                            put < 0 || flush != 0 ? ": failed" : "");
    } else if (std::strcmp(print, "write") == 0) {
        noteWrite(note, size, print, write(STDOUT_FILENO, printedLine, sizeof printedLine - 1),
                  sizeof printedLine - 1);
    } else if (std::strcmp(print, "burst") == 0) {
        noteWrite(note, size, print, write(STDOUT_FILENO, burst(), burstSize), burstSize);
    } else {
        (void)std::snprintf(note, size, " asked to print in an unknown way");
    }
}
