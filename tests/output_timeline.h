#ifndef NAPGLOW_TESTS_OUTPUT_TIMELINE_H
#define NAPGLOW_TESTS_OUTPUT_TIMELINE_H

#include <vector>

#include <sys/types.h>

/*
 * Standard output, the interval timer and the SIGALRMs that other senders
 * send, played to writeOutput on a timeline of their own, through a write,
 * poll, setitimer and getitimer put in place of the C library's: time
 * passes only while a write or poll waits, the timer rings when its time
 * has come, and each ring or signal is sent to the process for real, with
 * the record the kernel would give it, so that the process's own mask and
 * actions decide what it does. Each row can check the exact time a line
 * took and where every ring went.
 */

const long long us = 1;
const long long msUs = 1000;
const long long secondUs = 1000000;

/* A SIGALRM that another sender sends: a process (SI_USER), sigqueue, a thread, a POSIX timer. */
struct PlayedSignal {
    long long atUs = -1; /* on the timeline; -1: none */
    int code = 0;        /* its si_code */
    pid_t pid = 0;       /* its si_pid (for a POSIX timer, the field that holds the timer's id) */
};

struct OutputTimeline {
    /* Standard output takes nothing until then, and everything from then on; -1: never. */
    long long roomAtUs = 0;
    bool nonBlocking = false;  /* full, a write gives EAGAIN, and poll waits */
    bool takesNothing = false; /* every write returns 0 */
    /*
     * Writes fail with this errno, from the errorFromWrite-th write to
     * standard output on (1: the first); EPIPE and EFBIG raise SIGPIPE and
     * SIGXFSZ, as the kernel does.
     */
    int error = 0;
    int errorFromWrite = 1;
    /* The interval timer's rings come without a record: SI_USER from pid 0, as on Linux 2.4 when
     * its queue is full. */
    bool ringsWithoutARecord = false;
    std::vector<PlayedSignal> signals = {}; /* sent while the lines are written */
    /* Orders forced inside a line (see linePlayed()): */
    bool budgetDueAtTheFirstWrite =
        false; /* the writer comes to its write as the budget runs out */
    bool callersTimerDueAtTheFirstTimerCall =
        false; /* the caller's timer falls due as the line takes the timer */
    PlayedSignal sentAsTheBudgetIsArmed = {}; /* sent just before the timer is armed with a value */
};

/* Plays timeline to this process from now on; standard output is the played one from here. */
void playOutput(const OutputTimeline &timeline);

/* Where the timeline stands. */
long long playedNow();

/*
 * Marks the writer's calls as made inside a line, where the forced orders
 * play; and lets time pass outside one, with its rings.
 */
void linePlayed(bool inside);
void letTimePass(long long forUs);

/* Whether descriptor 1 is still the played standard output. */
bool stillThePlayedOutput();

/* The writer waited for ever, or called write and poll without end, while nothing changed. */
const int waitedForEverStatus = 3;
const int spunStatus = 4;

#endif
