#ifndef NAPGLOW_TESTS_SAVE_TIMELINE_H
#define NAPGLOW_TESTS_SAVE_TIMELINE_H

#include <string>
#include <vector>

/*
 * A settings file saved by another program on a timeline of its own, played
 * to the reader through its clock, its sleeps and fstat: time passes only
 * while the reader sleeps, so every row runs at once and its waits are
 * exact to the nanosecond.
 */

const long long ms = 1000000;
const long long hourNs = 3600LL * 1000 * ms;

enum SaveEventKind {
    Saved,       /* a write begins: the file reads value now, its change time is set */
    Filled,      /* a write under way has reached the disk: the file reads value */
    ClockStepped /* the time of day is stepped by ns */
};

struct SaveEvent {
    long long atNs; /* when it happens, on the timeline */
    SaveEventKind kind;
    int value = 0; /* the file reads "DiaplyTimeout = value"; -1: it is empty */
    /* Saved: the change time stands this far from the clock (a tick behind: negative). */
    long long ns = 0;
};

/* An event played 1 us after the reader reads the clock for the look-th time (1: its first). */
struct EventAtLook {
    int look = 0; /* 0: none */
    SaveEvent event = SaveEvent();
};

struct Timeline {
    std::string path;
    std::vector<SaveEvent> events;
    long long startNs = 0;     /* when the reader starts */
    long long secondNs = 0;    /* where in a second of the clock the timeline begins */
    bool wholeSeconds = false; /* fstat shows change times in whole seconds */
    EventAtLook atLook;        /* played at its time of the timeline, or at a look */
    /*
     * The failingStat-th fstat (1: the first) fails with EIO, after filling
     * in the file's state as one that worked would: a reader that went on
     * would find it plausible. 0: none fails.
     */
    int failingStat = 0;
    /* A signal cuts the first sleep short this long after it began; 0: none does. */
    long long signalAfterNs = 0;
};

/* What the reader did on the timeline. */
struct TimelineRun {
    int timeout = 0;
    long long sleptNs = 0;   /* in all */
    int invalidSleeps = 0;   /* nanosleep asked for a time no kernel takes */
    bool statFailed = false; /* the failing fstat was reached */
    bool sleepCut = false;   /* a sleep was cut short by the signal */
};

/* Runs readStoredTimeoutFrom() on the timeline; the events before its start are played first. */
TimelineRun readOnTimeline(const Timeline &timeline);

#endif
