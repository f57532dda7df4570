#ifndef NAPGLOW_SETTINGS_SETTINGS_H
#define NAPGLOW_SETTINGS_SETTINGS_H

#include <cstddef>

/*
 * The platform's settings file and the display timeout stored in it.
 * A display timeout is a signed 32-bit int; -1 means "no usable value".
 */

/* What readStoredTimeout() returns when the file holds no usable value. */
const int noStoredTimeout = -1;

/*
 * Returns the stored display timeout, or noStoredTimeout: when the settings
 * file is not a regular file (FIFOs and devices are never waited for), fails
 * to read, or holds no key line before its first NUL byte; when the rest of
 * the key line is empty or white space only; when it was too long for the
 * value buffer and its number runs into the cut; when it stays empty; and
 * when the file kept changing over three passes. A file changed less than a
 * moment ago (0.11 s, or 1.11 s on a file system of whole-second times) is
 * waited for, since a write may still be filling it, or may follow the
 * truncation that emptied it.
 */
int readStoredTimeout();

/* The same, from the file at path; readStoredTimeout() uses the fixed path. */
int readStoredTimeoutFrom(const char *path);

/*
 * One pass over the open file, from where it stands: the timeout that its
 * first key line holds, or noStoredTimeout, as readStoredTimeout() tells.
 * A read error is no value.
 */
int readTimeoutLine(int fd);

/*
 * The reader's one buffer, whatever the file's size: the settings file reads
 * in windows of this many bytes, and only a line left unfinished at a
 * window's end is carried into the next.
 */
const std::size_t settingsWindowSize = 65536;

/* What findKeyedLine() returns when text has no such line. */
const std::size_t noKeyedLine = static_cast<std::size_t>(-1);

/*
 * Copies into out (capacity cap) the rest of the n-th line of text that
 * begins with key, counting from 1. Lines are separated by runs of LF; CR is
 * an ordinary byte. text is not changed. out is empty when there is no such
 * line; a remainder longer than cap - 1 bytes is cut to cap - 1 bytes, and
 * with a cap of 0 nothing is written. Returns the length of the whole
 * remainder, as strlcpy does, so that a result of cap or more tells a cut,
 * and 0 tells a line that holds the key alone; noKeyedLine when there is no
 * such line.
 */
std::size_t findKeyedLine(const char *text, const char *key, int n, char *out, std::size_t cap);

/*
 * Decimal reading: skips leading white space, takes an optional sign and then
 * digits up to the first other byte. No digits read as 0; a number outside
 * the int range reads as the nearest limit. Never fails.
 */
int readDecimal(const char *s);

#endif
