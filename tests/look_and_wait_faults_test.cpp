/*
 * The reader's looks at the file and its waits, when the system fails it: an
 * fstat that fails at any look is no value (a look that failed tells nothing
 * of the version read, and the state it left is not the file's), and a
 * signal that cuts a wait short does not end the wait. Played on the save
 * timeline, so that each row checks the exact time the reader slept.
 */
#include <vector>

#include <gtest/gtest.h>

#include "save_timeline.h"
#include "settings_directory.h"

namespace
{

struct FaultCase {
    const char *name;
    std::vector<SaveEvent> events;
    long long startNs; /* when the reader starts */
    int failingStat;   /* 1: the first fstat; 0: none */
    long long signalAfterNs;
    int expected;
    long long sleptNs;
};

const long long longAgo = -10000 * ms;
/* Where in its second the timeline begins: change times with nanoseconds, as ext4 keeps them. */
const long long secondNs = 300 * ms;

/* A file left alone: 34. */
const std::vector<SaveEvent> leftAlone = {{longAgo, Saved, 34}};
/* A save that shows 14 until it has filled the file with 34, 110 ms later. */
const std::vector<SaveEvent> underWay = {
    {longAgo, Saved, 12}, {0, Saved, 14}, {110 * ms, Filled, 34}};
/* The same with the clock an hour behind the file: the reader waits 0.11 s from its look. */
const std::vector<SaveEvent> underWayClockBehind = {
    {longAgo, Saved, 12}, {0, Saved, 14, hourNs}, {100 * ms, Filled, 34}};

const FaultCase faultCases[] = {
    /* The look before the first pass, the look after the wait, the look after a pass. */
    {"StatFailsAtTheFirstLook", leftAlone, 0, 1, 0, -1, 0},
    {"StatFailsAfterAPass", leftAlone, 0, 2, 0, -1, 0},
    {"StatFailsAfterTheWait", underWay, 1 * ms, 2, 0, -1, 109 * ms},
    {"StatFailsAfterTheWaitForAClockBehind", underWayClockBehind, 1 * ms, 2, 0, -1, 110 * ms},
    {"StatFailsAfterAPassThatWaited", underWay, 1 * ms, 3, 0, -1, 109 * ms},
    /* A signal 50 ms into the wait: the rest is slept, then the file is read. */
    {"SignalDuringTheWait", underWay, 1 * ms, 0, 50 * ms, 34, 109 * ms},
    {"SignalDuringTheWaitForAClockBehind", underWayClockBehind, 1 * ms, 0, 50 * ms, 34, 110 * ms},
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReaderLookAndWait : public InSettingsDirectory<FaultCase>
{
};

TEST_P(ReaderLookAndWait, NeverTrustsALookThatFailedOrAWaitCutShort)
{
    const FaultCase &c = GetParam();
    Timeline timeline;
    timeline.path = path;
    timeline.events = c.events;
    timeline.startNs = c.startNs;
    timeline.secondNs = secondNs;
    timeline.failingStat = c.failingStat;
    timeline.signalAfterNs = c.signalAfterNs;

    const TimelineRun run = readOnTimeline(timeline);
    EXPECT_EQ(run.statFailed, c.failingStat != 0) << "the reader did not look as often as planned";
    EXPECT_EQ(run.sleepCut, c.signalAfterNs != 0) << "the reader did not wait as long as planned";
    EXPECT_EQ(run.timeout, c.expected);
    EXPECT_EQ(run.sleptNs, c.sleptNs) << "slept " << run.sleptNs / 1e6 << " ms";
    EXPECT_EQ(run.invalidSleeps, 0) << "nanosleep was asked for a time no kernel takes";
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderLookAndWait, ::testing::ValuesIn(faultCases),
                         caseName<FaultCase>);

} // namespace
