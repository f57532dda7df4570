/*
 * Runs readDecimal on each row of a table and compares the int: white space, signs and trailing
 * text, texts without digits, leading zeros, and numbers beyond int, which must stop at INT_MAX or
 * INT_MIN.
 */
#include <climits>

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace
{

struct DecimalCase {
    const char *text;
    int expected;
};

const DecimalCase decimalCases[] = {
    {"30", 30},
    {"0", 0},
    {"-1", -1},
    {"+12", 12},
    {"-12", -12},
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {"--5", 0},
    {"- 5", 0},
    {"0x10", 0},
    {"  45abc", 45},
    {" \t\n\v\f\r7", 7},
    {"30\r", 30},
    {"12 34", 12},
    {"2147483647", INT_MAX},
    {"2147483648", INT_MAX},
    {"4294967326", INT_MAX}, /* 2^32 + 30: must not wrap around to 30 */
    {"99999999999999999999999999", INT_MAX},
    {"-2147483648", INT_MIN},
    {"-2147483649", INT_MIN},
    {"-99999999999999999999999999", INT_MIN},
    {"0000000000000000000042", 42},
    {"-0000000000000000000042", -42},
    {"000000000000000000002147483647", INT_MAX},
};

// googletest finds this overload through the argument's namespace and names a failing row by its
// quoted text instead of dumping the struct's bytes.
void PrintTo(const DecimalCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class DecimalReading : public ::testing::TestWithParam<DecimalCase>
{
};

TEST_P(DecimalReading, ReadsTheLeadingNumber)
{
    EXPECT_EQ(readDecimal(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DecimalReading, ::testing::ValuesIn(decimalCases));

} // namespace
