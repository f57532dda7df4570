/*
 * Checks findKeyedLine against a table of texts, keys, match numbers and capacities. Each row
 * gives the copied remainder and the returned length, which differ when the copy is cut. One
 * parameterized test runs every row in a guarded buffer and also checks that the text is
 * unchanged; a separate test covers a capacity of 0, where there is no terminated output to
 * compare.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace
{

struct LookupCase {
    const char *name;
    std::string text; /* may hold a NUL: the lookup must stop there */
    const char *key;
    int n;
    // Counts the terminating NUL: a capacity of 11 holds ten characters, while 10 cuts the same
    // remainder to nine and the result stays 10.
    std::size_t cap;
    const char *expected;
    std::size_t remainderLength; /* the result: the whole remainder, cut or not */
};

/* The result for "no such line": the key alone is a line, with a remainder of 0 bytes. */
const std::size_t none = noKeyedLine;

// The length is given because a string built from the literal alone would end at the first NUL,
// after 3 of the 12 bytes.
const std::string textWithNul("K=1\0K=2\nK=3\n", 12);

const LookupCase lookupCases[] = {
    {"FirstMatchWins", "a\nK=1\nK=2\n", "K=", 1, 100, "1", 1},
    {"SecondOfThree", "K=1\nK=2\nK=3\n", "K=", 2, 100, "2", 1},
    {"FewerMatchesThanN", "K=1\nK=2\n", "K=", 3, 100, "", none},
    {"NZeroNeverMatches", "K=1\n", "K=", 0, 100, "", none},
    {"NNegativeNeverMatches", "K=1\n", "K=", -1, 100, "", none},
    {"OnlyMatchingLinesCount", "x\nK=1\ny\nK=2\n", "K=", 2, 100, "2", 1},
    {"RunsOfLineFeeds", "\n\n\nK=5\n\n\n", "K=", 1, 100, "5", 1},
    {"LastLineWithoutLineFeed", "a\nK=9", "K=", 1, 100, "9", 1},
    {"CarriageReturnKept", "K=5\r\nK=6\r\n", "K=", 1, 100, "5\r", 2},
    {"CarriageReturnStartsNoLine", "a\rK=1\nK=2\n", "K=", 1, 100, "2", 1},
    {"RemainderUnaltered", "K= 30  # note\n", "K=", 1, 100, " 30  # note", 11},
    {"KeyAloneGivesEmpty", "K=\nK=7\n", "K=", 1, 100, "", 0},
    {"KeyOnlyAtLineStart", " K=1\nxK=2\nK=3\n", "K=", 1, 100, "3", 1},
    {"KeyCaseCounts", "k=1\nK=2\n", "K=", 1, 100, "2", 1},
    {"KeyBlanksCount", "K =1\nK=2\n", "K=", 1, 100, "2", 1},
    {"LineShorterThanKey", "K\nK=7\n", "K=", 1, 100, "7", 1},
    {"ShortLinesBeforeMatch", "a\nbc\nK=4\n", "K=", 1, 100, "4", 1},
    {"KeyLongerThanText", "K", "K=", 1, 100, "", none},
    {"KeyNeverSpansLines", "K\n=1\n", "K\n=", 1, 100, "", none},
    {"NulEndsTheText", textWithNul, "K=", 2, 100, "", none},
    {"BeforeNulIsSeen", textWithNul, "K=", 1, 100, "1", 1},
    {"EmptyKeyMatchesEveryLine", "\n\nfirst\n\nsecond\n", "", 2, 100, "second", 6},
    {"EmptyText", "", "K=", 1, 100, "", none},
    {"EmptyTextEmptyKey", "", "", 1, 100, "", none},
    {"LineFeedsOnly", "\n\n\n", "", 1, 100, "", none},
    {"EmptyKeyBeyondTheLastLine", "a\nb\n", "", 3, 100, "", none},
    {"EmptyKeyFarBeyondTheLastLine", "a\nbc", "", 1000, 100, "", none},
    {"RemainderExactlyFits", "K=0123456789\n", "K=", 1, 11, "0123456789", 10},
    {"RemainderOneTooLong", "K=0123456789\n", "K=", 1, 10, "012345678", 10},
    {"RemainderCutToCapacity", "K=0123456789\n", "K=", 1, 5, "0123", 10},
    {"CapacityOneGivesEmpty", "K=0123456789\n", "K=", 1, 1, "", 10},
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeyedLineLookup : public ::testing::TestWithParam<LookupCase>
{
};

/*
 * The output sits between guard bytes so that a write before or past the
 * given capacity shows, and it starts dirty so that "empty" must be written.
 */
TEST_P(KeyedLineLookup, CopiesTheRemainderOfTheNthMatch)
{
    const LookupCase &c = GetParam();
    const std::size_t guard = 16;
    std::vector<char> buffer(guard + c.cap + guard, '#');
    char *out = buffer.data() + guard;
    // A writable copy with its own terminator keeps a NUL inside the row's text, and can be
    // compared with the original after the call.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    const std::vector<char> original = text;

    const std::size_t length = findKeyedLine(text.data(), c.key, c.n, out, c.cap);

    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(length, c.remainderLength);
    EXPECT_EQ(text, original) << "the text was changed";
    // Only the expected string and its NUL may differ from the filler, so unused capacity must
    // stay untouched too. For "1" with a capacity of 100, bytes 16 and 17 may change and
    // everything from 18 on must still be '#'.
    const std::size_t used = std::strlen(c.expected) + 1;
    for (std::size_t i = 0; i < buffer.size(); i++) {
        if (i < guard || i >= guard + used) {
            // The offset is counted from the start of the output; the signed casts let a byte
            // before it show as -1 instead of a huge unsigned number.
            ASSERT_EQ(buffer[i], '#') << "byte " << static_cast<long>(i) - static_cast<long>(guard);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyedLineLookup, ::testing::ValuesIn(lookupCases),
                         [](const ::testing::TestParamInfo<LookupCase> &info) {
                             // Row names become part of the test names, so each must be unique and
                             // hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

/* With no room, nothing is written, and the result still tells what was found. */
TEST(KeyedLineLookupCapacity, ZeroCapacityWritesNothing)
{
    char out = '#';
    EXPECT_EQ(findKeyedLine("K=12\n", "K=", 1, &out, 0), 2U);
    // A key with nothing after it gives 0, which must stay distinct from noKeyedLine for a text
    // without a match.
    EXPECT_EQ(findKeyedLine("K=\n", "K=", 1, &out, 0), 0U);
    EXPECT_EQ(findKeyedLine("x\n", "K=", 1, &out, 0), noKeyedLine);
    EXPECT_EQ(out, '#');
}

} // namespace
