#ifndef NAPGLOW_CLI_OUTPUT_H
#define NAPGLOW_CLI_OUTPUT_H

#include <cstddef>

/*
 * Standard output for lines that only report progress: the job is the
 * platform call, so nothing that happens to standard output may end the
 * tool or hold it up for more than a second in all, and nothing of what
 * the output needs is left in place between lines, where the platform
 * library runs. A standard output that has refused a write is set aside
 * for the rest of the run.
 */

/* Fills descriptors 0-2 that are closed. Called first, before any file is opened. */
void prepareOutput();

/* Writes text, length bytes, to standard output at once, or drops it. */
void writeOutput(const char *text, std::size_t length);

/*
 * Hands on, under the same rules as a line, what the platform library left
 * in the C library's buffer for standard output (printf without fflush):
 * called right after each platform call, so that the library's output
 * stands between the tool's lines, where the library wrote it.
 */
void flushPlatformOutput();

#endif
