/*
 * When the reader trusts a pass over a file that another program is saving:
 * only once no write can still be filling it, counted from the file's
 * change time, and never for longer than the longest settle, whatever the
 * clock does. Each row is a timeline of saves (e.g. 14 while the write is
 * under way, 34 once it has reached the disk), played through the reader's
 * clock, sleeps and fstat, and the exact time the reader slept in all.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "save_timeline.h"
#include "settings_directory.h"

namespace
{

struct BeingSavedCase {
    const char *name;
    std::vector<SaveEvent> events;
    long long startNs; /* when the reader starts */
    int expected;
    long long sleptNs;
    long long secondNs = 300 * ms; /* where in its second the timeline begins */
    bool wholeSeconds = false;
    EventAtLook atLook = EventAtLook();
};

const long long tick = 10 * ms;
const long long longAgo = -10000 * ms;

SaveEvent saved(long long at, int value, long long changeTimeFromClock = 0)
{
    return SaveEvent{at, Saved, value, changeTimeFromClock};
}

SaveEvent filled(long long at, int value)
{
    return SaveEvent{at, Filled, value, 0};
}

SaveEvent clockStepped(long long at, long long ns)
{
    return SaveEvent{at, ClockStepped, 0, ns};
}

/* A save that shows 14 until it has filled the file with 34, at fillAt. */
std::vector<SaveEvent> writeUnderWay(long long at, long long fillAt, long long changeTime = 0)
{
    return {saved(longAgo, 12), saved(at, 14, changeTime), filled(fillAt, 34)};
}

/* A save in two writes, 50 ms apart, with the clock stepped by stepNs between them. */
std::vector<SaveEvent> twoWrites(long long stepNs)
{
    return {saved(longAgo, 12), saved(0, 14), clockStepped(1 * ms, stepNs), saved(50 * ms, 34)};
}

/* A save that truncates the file, then writes it 20 ms later, with the clock stepped between. */
std::vector<SaveEvent> truncationThenWrite(long long stepNs)
{
    return {saved(longAgo, 12), saved(0, -1), clockStepped(1 * ms, stepNs), saved(20 * ms, 34)};
}

const BeingSavedCase beingSavedCases[] = {
    /* Trusted from 0.1 s after the latest moment the last write can have begun. */
    {"LeftAlone", {saved(longAgo, 34)}, 0, 34, 0},
    {"SavedAMomentAgo", writeUnderWay(0, 110 * ms), 1 * ms, 34, 109 * ms},
    {"ChangeTimeATickBehindTheWrite", writeUnderWay(0, 100 * ms, -tick), 1 * ms, 34, 99 * ms},
    {"ChangeTimeAtTheLook", writeUnderWay(1 * ms, 111 * ms), 1 * ms, 34, 110 * ms},
    {"SettledAsTheReaderLooks", writeUnderWay(0, 110 * ms), 110 * ms, 34, 0},
    /* The settle ends exactly on a second: a carry, then a borrow. */
    {"SettleEndsOnASecond", writeUnderWay(0, 110 * ms), 1 * ms, 34, 109 * ms, 890 * ms},
    /* Whole seconds: the write may have begun up to a tick into the next second. */
    {"WholeSeconds", writeUnderWay(0, 100 * ms), 0, 34, 810 * ms, 300 * ms, true},
    {"WholeSecondsWriteATickIntoTheNext", writeUnderWay(10 * ms, 110 * ms, -tick), 11 * ms, 34,
     104 * ms, 995 * ms, true},
    /* A fine change time that falls on a second is taken as whole seconds. */
    {"FineChangeTimeOnASecond", writeUnderWay(0, 110 * ms), 0, 34, 1110 * ms, 0},

    /* A save that truncates, then writes: the empty file is waited for. */
    {"TruncatedThenWritten20msLater",
     {saved(longAgo, 12), saved(0, -1), saved(20 * ms, 34)},
     1 * ms,
     34,
     129 * ms},
    {"TruncatedThenWritten80msLater",
     {saved(longAgo, 12), saved(0, -1), saved(80 * ms, 34)},
     1 * ms,
     34,
     189 * ms},
    {"WholeSecondsTruncatedThenWritten20msLater",
     {saved(longAgo, 12), saved(0, -1), saved(20 * ms, 34)},
     1 * ms,
     34,
     809 * ms,
     300 * ms,
     true},
    {"WholeSecondsTruncatedThenWrittenInTheNextSecond",
     {saved(longAgo, 12), saved(0, -1), saved(80 * ms, 34)},
     1 * ms,
     34,
     1159 * ms,
     950 * ms,
     true},
    {"StaysEmpty", {saved(longAgo, 12), saved(0, -1)}, 1 * ms, -1, 109 * ms},
    {"WholeSecondsStaysEmpty",
     {saved(longAgo, 12), saved(0, -1)},
     1 * ms,
     -1,
     809 * ms,
     300 * ms,
     true},
    {"EmptyLongAgo", {saved(longAgo, -1)}, 0, -1, 0},

    /*
     * A change time ahead of the clock dates nothing, but its write began
     * before the first look: the tick and the settle from there, on any file
     * system.
     */
    {"ChangeTimeAnHourAhead", {saved(0, 34, hourNs)}, 1 * ms, 34, 110 * ms},
    {"WholeSecondsChangeTimeAnHourAhead",
     {saved(0, 34, hourNs)},
     1 * ms,
     34,
     110 * ms,
     300 * ms,
     true},
    {"ChangeTimeInTheNextMicrosecond", {saved(1 * ms, 34, 1000)}, 1 * ms, 34, 110 * ms},
    {"ChangeTimeAheadWhileTheWriteIsUnderWay",
     {saved(longAgo, 12), saved(0, 14, hourNs), filled(100 * ms, 34)},
     1 * ms,
     34,
     110 * ms},
    /* The clock reads whole microseconds: within the one it reads, a time is not ahead. */
    /* The clock is read after fstat: a save just after either is not ahead of it. */
    {"SavedBetweenTheFirstLooks",
     {saved(longAgo, 12), filled(110 * ms + 1000, 34)},
     0,
     34,
     110 * ms,
     300 * ms,
     false,
     {1, saved(0, 14)}},
    {"ChangeTimeWithinTheMicrosecond", writeUnderWay(1 * ms, 111 * ms + 999, 999), 1 * ms, 34,
     110 * ms + 999},

    /* A clock step stretches no wait and cuts none short. */
    {"ClockSetBackDuringTheWait",
     {saved(longAgo, 12), saved(0, 14), clockStepped(50 * ms, -hourNs), filled(110 * ms, 34)},
     1 * ms,
     34,
     109 * ms},
    {"ClockSetForwardDuringTheWait",
     {saved(longAgo, 12), saved(0, 14), clockStepped(50 * ms, hourNs), filled(110 * ms, 34)},
     1 * ms,
     34,
     109 * ms},
    {"ClockSetBackBetweenTwoLooks",
     writeUnderWay(0, 110 * ms),
     1 * ms,
     34,
     109 * ms,
     300 * ms,
     false,
     {1, clockStepped(0, -hourNs)}},
    {"ClockSetForwardBetweenTwoLooks",
     writeUnderWay(0, 110 * ms),
     1 * ms,
     34,
     109 * ms,
     300 * ms,
     false,
     {1, clockStepped(0, hourNs)}},
    {"WholeSecondsClockSetBackBetweenTwoLooks",
     writeUnderWay(0, 100 * ms),
     0,
     34,
     810 * ms,
     300 * ms,
     true,
     {1, clockStepped(0, -hourNs)}},

    /*
     * The clock set back while a save is under way, between its two writes
     * (14 is the first one's halfway state), or between the truncation and
     * the write: the first look sees a change time ahead of the clock.
     */
    {"ClockSetBack5msBetweenTwoWrites", twoWrites(-5 * ms), 2 * ms, 34, 158 * ms},
    {"ClockSetBack1sBetweenTwoWrites", twoWrites(-1000 * ms), 2 * ms, 34, 158 * ms},
    {"ClockSetBackAnHourBetweenTwoWrites", twoWrites(-hourNs), 2 * ms, 34, 158 * ms},
    {"WholeSecondsClockSetBack5msBetweenTwoWrites", twoWrites(-5 * ms), 2 * ms, 34, 813 * ms,
     300 * ms, true},
    {"WholeSecondsClockSetBack1sBetweenTwoWrites", twoWrites(-1000 * ms), 2 * ms, 34, 808 * ms,
     300 * ms, true},
    {"WholeSecondsClockSetBackAnHourBetweenTwoWrites", twoWrites(-hourNs), 2 * ms, 34, 808 * ms,
     300 * ms, true},
    {"ClockSetBack5msBetweenTruncationAndWrite", truncationThenWrite(-5 * ms), 2 * ms, 34,
     128 * ms},
    {"ClockSetBack1sBetweenTruncationAndWrite", truncationThenWrite(-1000 * ms), 2 * ms, 34,
     128 * ms},
    {"ClockSetBackAnHourBetweenTruncationAndWrite", truncationThenWrite(-hourNs), 2 * ms, 34,
     128 * ms},
    {"WholeSecondsClockSetBack5msBetweenTruncationAndWrite", truncationThenWrite(-5 * ms), 2 * ms,
     34, 813 * ms, 300 * ms, true},
    {"WholeSecondsClockSetBack1sBetweenTruncationAndWrite", truncationThenWrite(-1000 * ms), 2 * ms,
     34, 808 * ms, 300 * ms, true},
    {"WholeSecondsClockSetBackAnHourBetweenTruncationAndWrite", truncationThenWrite(-hourNs),
     2 * ms, 34, 808 * ms, 300 * ms, true},
    /*
     * What no rule that trusts the clock can see without waiting at every
     * run: the clock set forward while a save is under way makes its change
     * time look long past, and its halfway state is read as it stands.
     */
    {"ClockSetForwardBetweenTwoWritesIsNotSeen", twoWrites(hourNs), 2 * ms, 14, 0},

    /* Saved again while the reader waits: it waits for the new save, three passes at most. */
    {"SavedAgainInTheSameSecond",
     {saved(longAgo, 12), saved(0, 12), saved(50 * ms, 14), filled(160 * ms, 34)},
     1 * ms,
     34,
     159 * ms},
    {"SavedTwiceWhileWaiting",
     {saved(longAgo, 12), saved(0, 12), saved(100 * ms, 34), saved(200 * ms, 56)},
     1 * ms,
     56,
     309 * ms},
    {"SavedThriceWhileWaiting",
     {saved(longAgo, 12), saved(0, 12), saved(100 * ms, 34), saved(200 * ms, 56),
      saved(300 * ms, 78)},
     1 * ms,
     -1,
     309 * ms},
};

void PrintTo(const BeingSavedCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileBeingSaved : public InSettingsDirectory<BeingSavedCase>
{
};

TEST_P(FileBeingSaved, ReadsOnlyOnceTheSaveHasSettled)
{
    const BeingSavedCase &c = GetParam();
    Timeline timeline;
    timeline.path = path;
    timeline.events = c.events;
    timeline.startNs = c.startNs;
    timeline.secondNs = c.secondNs;
    timeline.wholeSeconds = c.wholeSeconds;
    timeline.atLook = c.atLook;
    for (std::size_t i = 1; i < c.events.size(); i++)
        ASSERT_LE(c.events[i - 1].atNs, c.events[i].atNs) << "the row's events are out of order";

    const TimelineRun run = readOnTimeline(timeline);
    EXPECT_EQ(run.timeout, c.expected);
    EXPECT_EQ(run.sleptNs, c.sleptNs) << "slept " << run.sleptNs / 1e6 << " ms";
    EXPECT_EQ(run.invalidSleeps, 0) << "nanosleep was asked for a time no kernel takes";
    EXPECT_LE(run.sleptNs, 3 * 1110 * ms) << "a wait outlasted the longest settle";
}

INSTANTIATE_TEST_SUITE_P(Timeline, FileBeingSaved, ::testing::ValuesIn(beingSavedCases),
                         caseName<BeingSavedCase>);

} // namespace
