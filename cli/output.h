#ifndef NAPGLOW_CLI_OUTPUT_H
#define NAPGLOW_CLI_OUTPUT_H

#include <cstddef>

/*
 * Standard output for lines that only report progress: the job is the
 * platform call, so nothing that happens to standard output may end the
 * tool or hold it up for more than a second in all, and the tool's own
 * process touches nothing of the process's signals or timers, which the
 * platform library may use. The lines that go out together before a
 * platform call are written by a writer process of their own (writer.h).
 * A standard output that has refused a write is set aside for the rest
 * of the run.
 */

/* Fills descriptors 0-2 that are closed. Called first, before any file is opened. */
void prepareOutput();

/* Adds text, length bytes, to the lines that the next sendOutput writes. */
void queueOutput(const char *text, std::size_t length);

/*
 * Writes to standard output what the platform library left in the C
 * library's buffer for it (printf without fflush), and then the lines
 * queued since the last call: called before each platform call, so that
 * every line is out before the platform acts, and at the end.
 */
void sendOutput();

#endif
