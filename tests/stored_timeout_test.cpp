#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cerrno>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "settings/settings.h"
#include "settings_directory.h"

/*
 * A fault planned for the next reads of this test program: a short read of
 * shortRead bytes and then an error; one read interrupted by a signal before
 * it read anything; or the settings file changed by another program between
 * the first read and the second.
 */
enum ReadFault { NoFault, ShortReadThenError, ErrorNow, Interrupted, ChangeAfterARead, ChangeNow };
static ReadFault plannedFault = NoFault;
static const std::size_t shortRead = 18;
/*
 * The planned change: the file at changedPath becomes changedContent, or
 * grows by it; with changedTimesKept, its access and modification times are
 * put back afterwards, as cp -p and rsync -t do. changesLeft more changes
 * follow, one at each later pass's first read, the last leaving laterContent.
 */
static std::string changedPath;
static std::string changedContent;
static int changedOpenFlags = 0;
static bool changedTimesKept = false;
static int changesLeft = 0;
static std::string laterContent;
/* The reads since the count was last reset to 0. */
static long readCalls = 0;

/*
 * File times in whole seconds, as ext4 with small inodes and the phones'
 * flash file systems keep them: fstat shows their nanoseconds as 0.
 */
static bool wholeSecondTimes = false;

/*
 * The size a FIFO reports, as one may on some file systems (an ext4 image
 * edited with debugfs, FUSE); 0 as the kernel's own pipes report.
 */
static off_t fifoSize = 0;

static bool isEarlier(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/*
 * Waits until a change made now gets a later change time than changed: the
 * kernel takes file times from its clock tick, and with wholeSecondTimes
 * only the second shows. On a phone, the reader's wait before it trusts a
 * pass sees to that; these rows leave that wait out, its clock running an
 * hour ahead.
 */
static void waitForALaterChangeTime(struct timespec changed)
{
    if (wholeSecondTimes)
        changed.tv_nsec = 999999999;
    struct timespec now;
    do {
        usleep(1000);
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (!isEarlier(changed, now));
}

static void changeTheFile()
{
    struct stat before;
    if (stat(changedPath.c_str(), &before) != 0)
        std::abort();
    waitForALaterChangeTime(before.st_ctim);
    const int fd = open(changedPath.c_str(), O_WRONLY | changedOpenFlags);
    if (fd < 0 || write(fd, changedContent.data(), changedContent.size()) !=
                      static_cast<ssize_t>(changedContent.size()))
        std::abort();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (changedTimesKept && futimens(fd, times) != 0)
        std::abort();
    close(fd);
}

/*
 * A write under way, planned: until staleUntil (the real time of day), the
 * part of the file that staleContent covers reads as staleContent, as the
 * bytes that a writer has not reached yet do, while the file's size and
 * change time already stand as they will.
 */
static std::string staleContent;
static struct timespec staleUntil = {0, 0};

static bool isStale()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return isEarlier(now, staleUntil);
}

/* Sleeps until the time of day next stands ns into a second. */
static void sleepUntilIntoASecond(long ns)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec left = {0, ns - now.tv_nsec};
    if (left.tv_nsec <= 0)
        left.tv_nsec += 1000000000;
    nanosleep(&left, nullptr);
}

/* Puts the stale bytes over what a read at offset got into buffer. */
static void showStale(off_t offset, char *buffer, ssize_t got)
{
    for (ssize_t i = 0; i < got && offset + i < static_cast<off_t>(staleContent.size()); i++)
        buffer[i] = staleContent[static_cast<std::size_t>(offset + i)];
}

/*
 * The reader's clock runs this far ahead of the time of day: by default
 * every fixture, written a moment ago, has stood for an hour, as the
 * settings file has at boot. Rows about saving run it on the real time.
 */
static time_t clockAheadSeconds = 3600;

extern "C" int gettimeofday(struct timeval *__restrict now, void *__restrict /* zone */) noexcept
{
    struct timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    now->tv_sec = real.tv_sec + clockAheadSeconds;
    now->tv_usec = real.tv_nsec / 1000;
    return 0;
}

/*
 * A write still under way after the reader's wait, growing the file: the
 * reads between the next fstat and the one after it see the stale bytes,
 * and that second fstat finds the file a byte longer, with its change time
 * as it was. The size is all that shows the write.
 */
enum GrowingWrite { NotGrowing, GrowingPlanned, GrowingUnderWay };
static GrowingWrite growingWrite = NotGrowing;

template <typename Stat> static int fstatGrowing(int fd, Stat *st)
{
    const long failed = syscall(SYS_fstat, fd, st);
    if (failed == 0 && wholeSecondTimes)
        st->st_atim.tv_nsec = st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = 0;
    if (failed == 0 && S_ISFIFO(st->st_mode))
        st->st_size = fifoSize;
    if (failed == 0 && growingWrite == GrowingUnderWay) {
        st->st_size++;
        growingWrite = NotGrowing;
    } else if (failed == 0 && growingWrite == GrowingPlanned) {
        growingWrite = GrowingUnderWay;
    }
    return failed == 0 ? 0 : -1;
}

/*
 * The C library's fstat, interposed for this program to play a growing
 * write or whole-second times; the reader, built for large files, calls it
 * as fstat64.
 */
extern "C" int fstat(int fd, struct stat *st) noexcept
{
    return fstatGrowing(fd, st);
}

extern "C" int fstat64(int fd, struct stat64 *st) noexcept
{
    return fstatGrowing(fd, st);
}

static ssize_t readFromTheFile(int fd, void *buffer, std::size_t count)
{
    const bool stale = !staleContent.empty() && (growingWrite == GrowingUnderWay || isStale());
    if (!stale)
        return syscall(SYS_read, fd, buffer, count);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    const ssize_t got = syscall(SYS_read, fd, buffer, count);
    showStale(offset, static_cast<char *>(buffer), got);
    return got;
}

/* The C library's read, interposed for this program to play the planned fault. */
extern "C" ssize_t read(int fd, void *buffer, std::size_t count)
{
    readCalls++;
    const ReadFault fault = plannedFault;
    plannedFault = NoFault;
    if (changesLeft > 0 && fault == NoFault && lseek(fd, 0, SEEK_CUR) == 0) {
        changesLeft--; /* a later pass: change the file again */
        changedContent = laterContent;
        plannedFault = ChangeNow;
    }
    switch (fault) {
    case NoFault:
        break;
    case ShortReadThenError:
        plannedFault = ErrorNow;
        return syscall(SYS_read, fd, buffer, count < shortRead ? count : shortRead);
    case ErrorNow:
        errno = EIO;
        return -1;
    case Interrupted:
        errno = EINTR;
        return -1;
    case ChangeAfterARead:
        plannedFault = ChangeNow;
        break;
    case ChangeNow:
        changeTheFile();
        break;
    }
    return readFromTheFile(fd, buffer, count);
}

namespace
{

enum FixtureKind { NoFile, RegularFile, Directory };

struct ReaderCase {
    const char *name;
    FixtureKind kind;
    std::string content;
    int expected;
    off_t holeBytes = 0; /* a hole after the content: it reads as NUL bytes */
};

const std::string key = "DiaplyTimeout = ";
const std::string longComment(300, '#');
const off_t GiB = off_t(1) << 30;
const std::size_t window = settingsWindowSize;

/* Lines of 63 x's, exactly bytes long and ending in a line feed when bytes > 0. */
std::string shortLines(std::size_t bytes)
{
    std::string text(bytes, 'x');
    for (std::size_t i = 63; i < bytes; i += 64)
        text[i] = '\n';
    if (bytes > 0)
        text[bytes - 1] = '\n';
    return text;
}

const ReaderCase readerCases[] = {
    {"Missing", NoFile, "", -1},
    {"Directory", Directory, "", -1},
    {"Empty", RegularFile, "", -1},
    {"LineFeeds", RegularFile, "[display]\nDiaplyTimeout = 30\n", 30},
    {"CarriageReturnLineFeeds", RegularFile, "[display]\r\nDiaplyTimeout = 30\r\n", 30},
    {"NoFinalLineFeed", RegularFile, "DiaplyTimeout = 30", 30},
    {"KeyWithoutBlanks", RegularFile, "DiaplyTimeout=30\n", -1},
    {"KeyWithoutBlankAfterEquals", RegularFile, "DiaplyTimeout =30\n", -1},
    {"KeyAfterABlank", RegularFile, " DiaplyTimeout = 30\n", -1},
    {"KeyInOtherCase", RegularFile, "diaplytimeout = 30\n", -1},
    {"KeyFurtherInTheLine", RegularFile, "Old DiaplyTimeout = 30\n", -1},
    {"FirstOfTwo", RegularFile, "DiaplyTimeout = 10\nDiaplyTimeout = 20\n", 10},
    {"FirstHasNothingAfterKey", RegularFile, "DiaplyTimeout = \nDiaplyTimeout = 20\n", -1},
    {"ShortLinesBefore", RegularFile, "a\n\nbc\nDiaplyTimeout = 7\n", 7},
    {"StoredNegative", RegularFile, "DiaplyTimeout = -45\n", -45},
    {"StoredMinusOne", RegularFile, "DiaplyTimeout = -1\n", -1},
    {"NotANumber", RegularFile, "DiaplyTimeout = never\n", 0},
    {"TrailingText", RegularFile, "DiaplyTimeout = 60 ; seconds\n", 60},
    {"OutOfRange", RegularFile, "DiaplyTimeout = 99999999999\n", INT_MAX},
    {"LongRemainderIsCut", RegularFile, "DiaplyTimeout = 15 " + longComment + "\n", 15},
    {"NulBeforeKey", RegularFile, std::string("x\0\nDiaplyTimeout = 30\n", 22), -1},
    /* A value is a remainder that is not white space only... */
    {"NothingAfterKeyCrLf", RegularFile, "DiaplyTimeout = \r\n", -1},
    {"BlanksOnly", RegularFile, "DiaplyTimeout =  \t  \n", -1},
    {"BlanksOnlyCrLf", RegularFile, "DiaplyTimeout =   \r\nDiaplyTimeout = 5\r\n", -1},
    {"FormFeedAndVerticalTabOnly", RegularFile, "DiaplyTimeout = \f\v\nDiaplyTimeout = 5\n", -1},
    {"BlankValueCarriageReturn", RegularFile, "DiaplyTimeout =  30\r\n", 30},
    /* ...and, cut to the value buffer, not a number that runs into the cut. */
    {"NumberRunsIntoTheCut", RegularFile, key + std::string(97, ' ') + "300\n", -1},
    {"ZerosRunIntoTheCut", RegularFile, key + std::string(97, '0') + "300\n", -1},
    {"SignAtTheCut", RegularFile, key + std::string(98, ' ') + "-5\n", -1},
    {"PlusSignIntoTheCut", RegularFile, key + std::string(96, ' ') + "+300\n", -1},
    {"NumberBeyondTheCut", RegularFile, key + std::string(150, ' ') + "5\n", -1},
    {"NinetyNineBytesAreNotCut", RegularFile, key + std::string(97, '0') + "17\n", 17},
    {"NumberThenLongBlanks", RegularFile, key + "30" + std::string(200, ' ') + "\n", 30},
    {"LongTextIsNotANumber", RegularFile, key + std::string(150, 'x') + "\n", 0},
    /* Lines longer than the reader's window. */
    {"LongLineBeforeTheKey", RegularFile, std::string(3 * window, 'x') + "\n" + key + "30\n", 30},
    {"KeyLineLongerThanTheWindow", RegularFile, key + "30 " + std::string(2 * window, '#'), 30},
    {"KeyLineOfDigitsLongerThanTheWindow", RegularFile, key + std::string(window, '7') + "\n", -1},
    {"KeyInsideALongLineAtTheBoundary", RegularFile,
     std::string(window, 'x') + key + "5\n" + key + "7\n", 7},
    {"KeyInsideALineCarriedOver", RegularFile,
     std::string(window - 8, 'x') + key + "5\n" + key + "7\n", 7},
    {"KeyInsideALongLineAtTheLastBoundary", RegularFile, std::string(window, 'x') + key + "5", -1},
    /* The first NUL ends the text, wherever it falls. */
    {"NulEarlyInTheFirstRead", RegularFile,
     std::string("x\0", 2) + std::string(70000, 'y') + "\n" + key + "30\n", -1},
    {"NulInsideALineLongerThanTheWindow", RegularFile,
     std::string(window + 100, 'x') + std::string(1, '\0') + "x\n" + key + "30\n", -1},
    /* ...also when the long line goes on for a window past it: skipping reads on. */
    {"NulInsideALongLineAWindowBeforeTheKey", RegularFile,
     std::string(window + 100, 'x') + std::string(1, '\0') + std::string(window + 100, 'x') + "\n" +
         key + "30\n",
     -1},
    {"NulJustBeforeTheBoundary", RegularFile,
     shortLines(window - 1) + std::string(1, '\0') + key + "30\n", -1},
    {"NulJustAfterTheBoundary", RegularFile,
     shortLines(window) + std::string(1, '\0') + key + "30\n", -1},
    {"NulEndsAKeyLineBeforeTheBoundary", RegularFile,
     shortLines(window - 19) + key + "30" + std::string(1, '\0') + "0\n", 30},
    {"NulEndsAKeyLineAfterTheBoundary", RegularFile,
     shortLines(window - 18) + key + "30" + std::string(1, '\0') + "0\n", 30},
    /* Holes cost nothing to skip: the text ends at the first NUL. */
    {"KeyThenAHoleOf1GiB", RegularFile, "DiaplyTimeout = 30\n", 30, GiB},
    {"KeyWithoutLineFeedThenAHole", RegularFile, "DiaplyTimeout = 31", 31, 3 * GiB},
    {"KeyThenAHoleTo4GiBAnd10Bytes", RegularFile, "DiaplyTimeout = 30\n", 30, 4 * GiB + 10 - 19},
    {"HoleOnly", RegularFile, "", -1, 4 * GiB},
};

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutReader : public InSettingsDirectory<ReaderCase>
{
};

TEST_P(StoredTimeoutReader, ReturnsTheStoredValue)
{
    const ReaderCase &c = GetParam();
    if (c.kind == Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (c.kind == RegularFile) {
        ASSERT_NO_FATAL_FAILURE(writeSettings(c.content, c.holeBytes));
    }
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutReader, ::testing::ValuesIn(readerCases),
                         caseName<ReaderCase>);

/*
 * One file read after another in the same process, as the passes over a
 * file that was saved shorter meanwhile are: each read is a text of its
 * own, and nothing the first left in the reader's window shows in the
 * second.
 */
struct AfterAnotherCase {
    const char *name;
    std::string first;
    std::string second;
    int expected; /* the second file's value */
};

const AfterAnotherCase afterAnotherCases[] = {
    {"ShorterWithoutTheKey", "abc\n" + key + "12\n", "abc\n", -1},
    {"ShorterNumber", key + "1234\n", key + "5", 5},
};

void PrintTo(const AfterAnotherCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutAfterAnother : public InSettingsDirectory<AfterAnotherCase>
{
};

TEST_P(StoredTimeoutAfterAnother, ReadsOnlyTheFileItReads)
{
    const AfterAnotherCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(writeSettings(c.first));
    ASSERT_NE(readStoredTimeoutFrom(path.c_str()), -1) << "the first file gave no value";
    ASSERT_NO_FATAL_FAILURE(writeSettings(c.second));
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutAfterAnother, ::testing::ValuesIn(afterAnotherCases),
                         caseName<AfterAnotherCase>);

/*
 * A key line that starts at every offset from before a window boundary to
 * past it, so that the boundary falls before it, in its key, in its value
 * and on its line feed; short lines fill the file up to it.
 */
struct BoundarySweep {
    const char *name;
    std::size_t boundary;
    std::string keyLine; /* the line swept over the boundary */
    std::string after;   /* what follows it, to the end of the file */
    int expected;
};

const std::string laterKeyLine = key + "99\n";

const BoundarySweep boundarySweeps[] = {
    {"ShortValueAtTheFirstBoundary", window, key + "30\n", laterKeyLine, 30},
    {"ShortValueAtTheSecondBoundary", 2 * window, key + "30\n", laterKeyLine, 30},
    {"ShortValueAtTheEndOfTheFile", window, key + "30", "", 30},
    {"NothingAfterTheKeyAtTheFirstBoundary", window, key + "\n", laterKeyLine, -1},
    {"NinetyNineBytesAtTheFirstBoundary", window, key + std::string(97, '0') + "17\n", laterKeyLine,
     17},
    {"NumberIntoTheCutAtTheFirstBoundary", window, key + std::string(97, '0') + "300\n",
     laterKeyLine, -1},
    {"LongCommentAtTheSecondBoundary", 2 * window, key + "15 " + longComment + "\n", laterKeyLine,
     15},
    {"NotAKeyLineAtTheFirstBoundary", window, "#" + key + "30\n", laterKeyLine, 99},
};

void PrintTo(const BoundarySweep &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutAtABoundary : public InSettingsDirectory<BoundarySweep>
{
};

TEST_P(StoredTimeoutAtABoundary, ReadsTheValueAtEveryOffset)
{
    const BoundarySweep &c = GetParam();
    const std::size_t first = c.boundary - c.keyLine.size() - 2;
    for (std::size_t start = first; start <= c.boundary + 2; start++) {
        SCOPED_TRACE("key line at byte " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(writeSettings(shortLines(start) + c.keyLine + c.after));
        ASSERT_EQ(readStoredTimeoutFrom(path.c_str()), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, StoredTimeoutAtABoundary, ::testing::ValuesIn(boundarySweeps),
                         caseName<BoundarySweep>);

/*
 * The reader on the file at path with fault planned for its reads; reached
 * tells whether it read as far as the fault played out.
 */
int readWithFault(const std::string &path, ReadFault fault, bool *reached)
{
    plannedFault = fault;
    const int timeout = readStoredTimeoutFrom(path.c_str());
    *reached = plannedFault == NoFault;
    plannedFault = NoFault;
    return timeout;
}

struct ReadFaultCase {
    const char *name;
    ReadFault fault;
    int expected;
};

/* The first 18 bytes of the file are "DiaplyTimeout = 12": a read error must not apply that. */
const ReadFaultCase readFaultCases[] = {
    {"ShortReadThenErrorIsNoValue", ShortReadThenError, -1},
    {"InterruptedReadIsRetried", Interrupted, 120},
};

void PrintTo(const ReadFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutReadFault : public InSettingsDirectory<ReadFaultCase>
{
};

TEST_P(StoredTimeoutReadFault, NeverAppliesAValueCutShort)
{
    ASSERT_NO_FATAL_FAILURE(writeSettings("DiaplyTimeout = 120\n"));

    bool reached = false;
    const int timeout = readWithFault(path, GetParam().fault, &reached);
    EXPECT_TRUE(reached) << "the reader did not read as far as the fault";
    EXPECT_EQ(timeout, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutReadFault, ::testing::ValuesIn(readFaultCases),
                         caseName<ReadFaultCase>);

/*
 * Another program changes the file between the reader's first read and its
 * second: the key line stands across the first window's end, so a reader
 * that went on would join the first version's start to the second's end.
 */
struct FileChangeCase {
    const char *name;
    std::string before;
    int openFlags; /* how the other program opens the file: O_TRUNC to rewrite it */
    std::string written;
    int expected;           /* the value of the version the file is left as, or -1 */
    bool timesKept = false; /* the other program puts the times back */
    int moreChanges = 0;    /* changed again under this many more passes... */
    std::string later = ""; /* ...to this */
    /* File times in whole seconds: only the seconds of the change time show the change. */
    bool wholeSeconds = false;
};

const std::string upToTheKeyLine = shortLines(window - 17);

const FileChangeCase fileChangeCases[] = {
    {"RewrittenOtherSize", upToTheKeyLine + key + "120\n" + shortLines(75000), O_TRUNC,
     upToTheKeyLine + key + "7\n" + shortLines(75000), 7},
    {"RewrittenSameSize", upToTheKeyLine + key + "120\n" + shortLines(75000), O_TRUNC,
     upToTheKeyLine + key + "777\n" + shortLines(75000), 777},
    {"TruncatedToNothing", upToTheKeyLine + key + "120\n" + shortLines(75000), O_TRUNC, "", -1},
    {"GrownAtTheEnd", upToTheKeyLine + key + "3", O_APPEND, "00\n", 300},
    {"RewrittenSameSizeTimesPutBack", upToTheKeyLine + key + "120\n" + shortLines(75000), O_TRUNC,
     upToTheKeyLine + key + "777\n" + shortLines(75000), 777, true},
    /* Changed under the first two passes, steady under the third. */
    {"ChangedUnderTwoPasses", upToTheKeyLine + key + "120\n" + shortLines(75000), O_TRUNC,
     upToTheKeyLine + key + "777\n" + shortLines(75000), 555, false, 1,
     upToTheKeyLine + key + "555\n" + shortLines(75000)},
    {"RewrittenSameSizeWholeSecondTimes", upToTheKeyLine + key + "120\n" + shortLines(75000),
     O_TRUNC, upToTheKeyLine + key + "777\n" + shortLines(75000), 777, false, 0, "", true},
};

void PrintTo(const FileChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutFileChange : public InSettingsDirectory<FileChangeCase>
{
};

TEST_P(StoredTimeoutFileChange, GivesTheValueOfOneWholeVersion)
{
    const FileChangeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(writeSettings(c.before));
    changedPath = path;
    changedContent = c.written;
    changedOpenFlags = c.openFlags;
    changedTimesKept = c.timesKept;
    changesLeft = c.moreChanges;
    laterContent = c.later;
    wholeSecondTimes = c.wholeSeconds;

    bool reached = false;
    const int timeout = readWithFault(path, ChangeAfterARead, &reached);
    wholeSecondTimes = false;
    EXPECT_EQ(changesLeft, 0) << "the reader gave up before its third pass";
    changesLeft = 0;
    EXPECT_TRUE(reached) << "the reader read the file in one go";
    EXPECT_EQ(timeout, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutFileChange, ::testing::ValuesIn(fileChangeCases),
                         caseName<FileChangeCase>);

/*
 * The reader's reads follow the file's lines, not its bytes: a window's
 * worth at a time, only the unfinished last line carried over, and a line
 * too long to hold skipped in whole windows.
 */
struct ReadCountCase {
    const char *name;
    std::string start;
    std::string repeated; /* written repeats times after the start */
    int repeats;
    std::string end; /* and then this, and the key line */
};

void PrintTo(const ReadCountCase &c, std::ostream *os)
{
    *os << c.name;
}

const ReadCountCase readCountCases[] = {
    {"ShortLines64MiB", "", shortLines(1 << 20), 64, ""},
    /* Carried from the first window nearly whole, it fills the second one. */
    {"LongLineCarriedOver", shortLines(128), std::string(1 << 20, 'x'), 4, "\n"},
};

class StoredTimeoutReadCount : public InSettingsDirectory<ReadCountCase>
{
};

TEST_P(StoredTimeoutReadCount, ReadsAWindowAtATime)
{
    const ReadCountCase &c = GetParam();
    const std::string keyLine = "DiaplyTimeout = 30\n";
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.start.data(), 1, c.start.size(), f), c.start.size());
        for (int i = 0; i < c.repeats; i++)
            ASSERT_EQ(std::fwrite(c.repeated.data(), 1, c.repeated.size(), f), c.repeated.size());
        ASSERT_EQ(std::fwrite(c.end.data(), 1, c.end.size(), f), c.end.size());
        ASSERT_EQ(std::fwrite(keyLine.data(), 1, keyLine.size(), f), keyLine.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    readCalls = 0;
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), 30);
    const std::size_t size =
        c.start.size() + c.repeats * c.repeated.size() + c.end.size() + keyLine.size();
    const long windows = static_cast<long>(size / window) + 1;
    EXPECT_LE(readCalls, windows + windows / 32 + 1) << "reads for " << windows << " windows";
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutReadCount, ::testing::ValuesIn(readCountCases),
                         caseName<ReadCountCase>);

/*
 * A file that reports no size but yields content, as /proc files do: the
 * command line of a process whose first argument is a key line. It is no
 * value: the reader never reads past a file's size.
 */
TEST(StoredTimeoutProcFile, ASizeOfNothingIsNoValue)
{
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        execl("/bin/sleep", "DiaplyTimeout = 30\n", "10", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string cmdline = "/proc/" + std::to_string(holder) + "/cmdline";
    std::string shown;
    for (int tries = 0; tries < 200 && shown.compare(0, 14, "DiaplyTimeout ") != 0; tries++) {
        usleep(10000);
        std::FILE *f = std::fopen(cmdline.c_str(), "rb");
        char start[32] = "";
        if (f != nullptr) {
            shown.assign(start, std::fread(start, 1, sizeof start, f));
            std::fclose(f);
        }
    }
    struct stat st;
    ASSERT_EQ(stat(cmdline.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    ASSERT_EQ(shown.compare(0, 14, "DiaplyTimeout "), 0) << "the command line reads " << shown;
    EXPECT_EQ(readStoredTimeoutFrom(cmdline.c_str()), -1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

/*
 * A FIFO that reports a size and holds a key line, written by a program
 * that keeps it open: it is no value, since only a regular file is read.
 */
TEST(StoredTimeoutFifo, ASizeIsNoReasonToReadIt)
{
    const std::string folder = makeFixtureFolder(".", "napglow-fifo");
    ASSERT_NE(folder, "");
    const std::string path = folder + "/ezx_system.cfg";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string keyLine = "DiaplyTimeout = 30\n";
    ASSERT_EQ(write(writer, keyLine.data(), keyLine.size()), static_cast<ssize_t>(keyLine.size()));
    fifoSize = static_cast<off_t>(keyLine.size());
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), -1);
    fifoSize = 0;
    close(writer);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

/*
 * A terminal at the path, opened by a session leader that has no
 * controlling terminal: it is no value, and it does not become the
 * process's controlling terminal, which would send it the terminal's
 * hangups and signals. In a process of its own, a session leader.
 */
TEST(StoredTimeoutTerminal, NeverBecomesTheControllingTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const pid_t leader = fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        if (setsid() < 0 || open("/dev/tty", O_RDONLY | O_NOCTTY) >= 0)
            _exit(3); /* not a session leader without a controlling terminal */
        const int timeout = readStoredTimeoutFrom(terminal.c_str());
        _exit(timeout != -1 ? 1 : open("/dev/tty", O_RDONLY | O_NOCTTY) >= 0 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(leader, &status, 0), leader);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "the test could not make a session without a terminal";
    EXPECT_NE(WEXITSTATUS(status), 1) << "a terminal gave a value";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the terminal became the controlling terminal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

/*
 * A write that began just before the reader opened the file and is still
 * filling it: the file's size and change time stand as they will, but the
 * bytes the writer has not reached yet read as the old version's, until
 * stillWritingNs after the change time: 5 ms short of what the reader
 * allows for, 0.1 s after a change time that may lag the write by a clock
 * tick of up to 10 ms. The number stands across a
 * page or a window end, so that a reader that believed the first look
 * would join the old version's first digit to the new one's second.
 */
struct WriteUnderWayCase {
    const char *name;
    std::size_t split;         /* the number's second digit stands at this offset */
    std::size_t staleTo;       /* the writer has not reached this far yet */
    long writtenAtNs = 0;      /* when in its second the file is written; 0: at any time */
    bool wholeSeconds = false; /* file times in whole seconds */
};

const long stillWritingNs = 105000000;
/*
 * The longest the reader waits for a file written a moment ago (0.11 s, or
 * 1.11 s with whole-second times), and some time for the machine.
 */
const double settleSeconds = 0.11;
const double wholeSecondSettleSeconds = 1.11;
const double machineSeconds = 0.3;

const WriteUnderWayCase writeUnderWayCases[] = {
    {"NumberAcrossAPage", 4096, 4096},
    {"NumberAcrossTheWindow", window, window},
    {"WholeFileStillOld", 4096, 8 * 4096},
    /* Written late in a second: the wait ends in the next one. */
    {"WaitEndsInTheNextSecond", 4096, 4096, 950000000},
    /* The write may have begun as late as the end of the second its change time names. */
    {"WholeSecondTimes", 4096, 4096, 500000000, true},
};

void PrintTo(const WriteUnderWayCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutWriteUnderWay : public InSettingsDirectory<WriteUnderWayCase>
{
  protected:
    void TearDown() override
    {
        clockAheadSeconds = 3600;
        staleContent.clear();
        wholeSecondTimes = false;
        InSettingsDirectory<WriteUnderWayCase>::TearDown();
    }
};

/* 12 becomes 34: a reader that mixes the two would apply 14. */
std::string versionWithNumber(std::size_t split, const char *number, std::size_t size)
{
    const std::string lines = shortLines(split - key.size() - 1);
    std::string text = lines + key + number + "\n";
    return text + std::string(size - text.size(), 'x');
}

TEST_P(StoredTimeoutWriteUnderWay, WaitsForTheWriteToEnd)
{
    const WriteUnderWayCase &c = GetParam();
    const std::size_t size = 3 * window;
    if (c.writtenAtNs != 0)
        sleepUntilIntoASecond(c.writtenAtNs);
    ASSERT_NO_FATAL_FAILURE(writeSettings(versionWithNumber(c.split, "34", size)));
    clockAheadSeconds = 0;
    wholeSecondTimes = c.wholeSeconds;
    staleContent = versionWithNumber(c.split, "12", size).substr(0, c.staleTo);
    struct stat written;
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    staleUntil = written.st_ctim;
    staleUntil.tv_nsec += stillWritingNs;
    if (staleUntil.tv_nsec >= 1000000000) {
        staleUntil.tv_nsec -= 1000000000;
        staleUntil.tv_sec++;
    }
    ASSERT_TRUE(isStale()) << "the machine took " << stillWritingNs / 1000000
                           << " ms to write the fixture";
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), 34);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_FALSE(isStale()) << "the reader read while the write was under way";
    const double seconds =
        double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_LT(seconds, (c.wholeSeconds ? wholeSecondSettleSeconds : settleSeconds) + machineSeconds)
        << "the reader waited longer than a write can take to settle";
}

/*
 * A write still under way after the wait, one that grows the file: only
 * the size shows it, and the pass that read halfway through it is not
 * believed.
 */
TEST_F(StoredTimeoutWriteUnderWay, AGrowingFileIsSeenInItsSize)
{
    const std::size_t size = 3 * window;
    ASSERT_NO_FATAL_FAILURE(writeSettings(versionWithNumber(4096, "34", size)));
    staleContent = versionWithNumber(4096, "12", size).substr(0, 4096);
    growingWrite = GrowingPlanned;
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), 34);
    EXPECT_EQ(growingWrite, NotGrowing) << "the reader did not check the file after its pass";
    growingWrite = NotGrowing;
}

/*
 * The clock set back an hour since the file was saved: its change time
 * stands in the future and dates nothing. The reader still gives the value,
 * dating the file from when it first saw it, within a moment; in a process
 * of its own, so that a reader that waited for the future cannot hang the
 * test.
 */
TEST_F(StoredTimeoutWriteUnderWay, ChangeTimeInTheFutureIsDatedFromTheFirstLook)
{
    ASSERT_NO_FATAL_FAILURE(writeSettings("DiaplyTimeout = 45\n"));
    clockAheadSeconds = -3600;
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0)
        _exit(readStoredTimeoutFrom(path.c_str()));
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 300 && ended == 0; waited++) {
        usleep(10000);
        ended = waitpid(reader, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(reader, SIGKILL);
        waitpid(reader, &status, 0);
    }
    ASSERT_EQ(ended, reader) << "the reader still waited after 3 s";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 45);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutWriteUnderWay, ::testing::ValuesIn(writeUnderWayCases),
                         caseName<WriteUnderWayCase>);

} // namespace
