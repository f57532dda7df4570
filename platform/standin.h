#ifndef NAPGLOW_PLATFORM_STANDIN_H
#define NAPGLOW_PLATFORM_STANDIN_H

#include <cstddef>

/*
 * The parts of the stand-in libezxpm.so: the call and its record
 * (ezxpm_standin.cpp), and the ways it waits for a power manager, as a
 * closed library may (standin_waits.cpp).
 */

/* Room for what describeSignals writes. */
const std::size_t signalsNoteSize = 160;

/* Appends line to the record that EZXPM_LOG names, if it names one. */
void appendToRecord(const char *line);

/*
 * What the process's signals are, for a record: how SIGALRM, SIGPIPE and
 * SIGXFSZ are handled and which of them are blocked, and, for the process
 * itself, whether the interval timer runs and which are pending. For a
 * helper, as a program it started would find them: a caught signal is
 * handled by default there.
 */
void describeSignals(char *out, std::size_t size, bool forAHelper);

/* The handler the stand-in installs for SIGALRM when it waits on an alarm of its own. */
void noteOwnAlarm(int signal);

/*
 * Waits as EZXPM_WAIT and EZXPM_CALL_MS ask, if they ask; returns what the
 * wait came to, for the record ("" when there is nothing to say).
 */
const char *waitAsAsked();

#endif
