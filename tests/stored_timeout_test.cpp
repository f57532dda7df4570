#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings.h"

namespace
{

enum FixtureKind { NoFile, RegularFile, Directory };

struct ReaderCase {
    const char *name;
    FixtureKind kind;
    std::string content;
    int expected;
};

const std::string longComment(300, '#');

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
};

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredTimeoutReader : public ::testing::TestWithParam<ReaderCase>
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
    std::string dir;
    std::string path;
};

TEST_P(StoredTimeoutReader, ReturnsTheStoredValue)
{
    const ReaderCase &c = GetParam();
    if (c.kind == Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (c.kind == RegularFile) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.content.data(), 1, c.content.size(), f), c.content.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    EXPECT_EQ(readStoredTimeoutFrom(path.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredTimeoutReader, ::testing::ValuesIn(readerCases),
                         [](const ::testing::TestParamInfo<ReaderCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
