#ifndef NAPGLOW_PLATFORM_STANDIN_H
#define NAPGLOW_PLATFORM_STANDIN_H

#include <csignal>
#include <cstddef>

/*
 * The parts of the stand-in libezxpm.so: the call and its record
 * (ezxpm_standin.cpp), and what a closed library may do in it: wait for a
 * power manager (standin_waits.cpp), print to standard output
 * (standin_print.cpp), arm a SIGALRM of its own (standin_rings.cpp), and
 * set going what happens while the caller runs (standin_meanwhile.cpp).
 */

/* Room for what describeSignals writes. */
const std::size_t signalsNoteSize = 160;

/* Appends line to the record that EZXPM_LOG names, if it names one; /dev/stderr is descriptor 2. */
void appendToRecord(const char *line);

/*
 * What the process's signals are, for a record: how SIGALRM, SIGPIPE and
 * SIGXFSZ are handled and which of them are blocked, and, for the process
 * itself, whether the interval timer runs and which blocked ones are
 * pending. For a helper, as a program it started would find them: a
 * caught signal is handled by default there.
 */
void describeSignals(char *out, std::size_t size, bool forAHelper);

/* The handler the stand-in installs for SIGALRM when it waits on an alarm of its own. */
void noteOwnAlarm(int signal);
/* Whether that handler has been run. */
bool ownAlarmRang();

/*
 * Waits as EZXPM_WAIT and EZXPM_CALL_MS ask, if they ask; returns what the
 * wait came to, for the record ("" when there is nothing to say).
 */
const char *waitAsAsked();

/* Room for what printAsAsked writes. */
const std::size_t printNoteSize = 96;

/*
 * Prints to standard output as EZXPM_PRINT asks, if it asks
 * (standin_print.cpp); note receives what it printed, for the record.
 */
void printAsAsked(char *note, std::size_t size);

/*
 * Arms a SIGALRM of the library's own as EZXPM_RING asks, in the first call
 * (standin_rings.cpp), once that call's record is written, so that no ring
 * comes before it; what it could not do goes into the record, a line of its
 * own. In a later call, ringSinceTheFirstCall says what to say of the ring.
 */
void armRingAsAsked();
const char *ringSinceTheFirstCall();

/* In a later call, before anything else: waits for a thread of its own to take its ring. */
void awaitOwnRing();

/*
 * What the library sets going in its first call to happen while the caller
 * runs, as EZXPM_MEANWHILE asks (standin_meanwhile.cpp), and what a later
 * call does with it; returns what to say of it in the record. Every call
 * calls beginCall first: a later one lets go of what it held.
 */
const char *meanwhileAsAsked();
void beginCall();

/*
 * Whether EZXPM_MEANWHILE asks for name; EZXPM_RING_MS, 0 when it is not
 * set; a sleep that a signal does not cut short, of ms or of the ring's
 * time; a handler installed for signal, with flags.
 */
bool meanwhileIs(const char *name);
long ringMilliseconds();
void sleepMilliseconds(long ms);
void sleepAsAsked();
void catchSignal(int signal, void (*handler)(int), int flags);

/* The same for the helpers' modes (standin_helpers.cpp): whether one is asked, and its call. */
bool helpersAsked();
const char *helpersMeanwhile();

/* The handler the stand-in leaves installed for SIGALRM when it arms a ring. */
void takeRing(int signal, siginfo_t *ring, void *context);

#endif
