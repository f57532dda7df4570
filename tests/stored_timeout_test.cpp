#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cerrno>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "settings/settings.h"

/*
 * A fault planned for the next reads of this test program: a short read of
 * shortRead bytes and then an error, or one read interrupted by a signal
 * before it read anything.
 */
enum ReadFault { NoFault, ShortReadThenError, ErrorNow, Interrupted };
static ReadFault plannedFault = NoFault;
static const std::size_t shortRead = 18;

/* The C library's read, interposed for this program to play the planned fault. */
extern "C" ssize_t read(int fd, void *buffer, std::size_t count)
{
    const ReadFault fault = plannedFault;
    plannedFault = NoFault;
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
    }
    return syscall(SYS_read, fd, buffer, count);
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
    {"BlankValueCarriageReturn", RegularFile, "DiaplyTimeout =  30\r\n", 30},
    /* ...and, cut to the value buffer, not a number that runs into the cut. */
    {"NumberRunsIntoTheCut", RegularFile, key + std::string(97, ' ') + "300\n", -1},
    {"ZerosRunIntoTheCut", RegularFile, key + std::string(97, '0') + "300\n", -1},
    {"SignAtTheCut", RegularFile, key + std::string(98, ' ') + "-5\n", -1},
    {"NumberBeyondTheCut", RegularFile, key + std::string(150, ' ') + "5\n", -1},
    {"NinetyNineBytesAreNotCut", RegularFile, key + std::string(97, '0') + "17\n", 17},
    {"NumberThenLongBlanks", RegularFile, key + "30" + std::string(200, ' ') + "\n", 30},
    {"LongTextIsNotANumber", RegularFile, key + std::string(150, 'x') + "\n", 0},
    /* Holes cost nothing to skip: the text ends at the first NUL. */
    {"KeyThenAHoleOf1GiB", RegularFile, "DiaplyTimeout = 30\n", 30, GiB},
    {"KeyWithoutLineFeedThenAHole", RegularFile, "DiaplyTimeout = 31", 31, 3 * GiB},
    {"HoleOnly", RegularFile, "", -1, 4 * GiB},
};

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

template <typename Case> class InSettingsDirectory : public ::testing::TestWithParam<Case>
{
  protected:
    void SetUp() override
    {
        /* In the build tree, not /tmp: a directory on a disk file system can
         * report an enormous size at its end, which is the case worth testing. */
        char templ[] = "napglow-reader.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        path = dir + "/ezx_system.cfg";
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    /* The settings file with content, then a hole of holeBytes. */
    void writeSettings(const std::string &content, off_t holeBytes = 0)
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(std::fclose(f), 0);
        if (holeBytes != 0) {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(content.size()) + holeBytes), 0);
        }
    }
    std::string dir;
    std::string path;
};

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
                         [](const ::testing::TestParamInfo<ReaderCase> &info) {
                             return std::string(info.param.name);
                         });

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

    plannedFault = GetParam().fault;
    const int timeout = readStoredTimeoutFrom(path.c_str());
    const ReadFault left = plannedFault;
    plannedFault = NoFault;
    EXPECT_EQ(left, NoFault) << "the reader did not read as far as the fault";
    EXPECT_EQ(timeout, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutReadFault, ::testing::ValuesIn(readFaultCases),
                         [](const ::testing::TestParamInfo<ReadFaultCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
