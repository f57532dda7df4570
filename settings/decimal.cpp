#include <cctype>
#include <climits>

#include "settings.h"

static const unsigned long decimalBase = 10;

static bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int readDecimal(const char *s)
{
    while (std::isspace(static_cast<unsigned char>(*s)) != 0)
        s++;

    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';

    /* The magnitude is kept within the limit of its sign, so it never overflows. */
    const unsigned long limit =
        negative ? static_cast<unsigned long>(INT_MAX) + 1 : static_cast<unsigned long>(INT_MAX);
    unsigned long magnitude = 0;
    for (; isDecimalDigit(*s); s++) {
        const unsigned long digit = static_cast<unsigned long>(*s - '0');
        if (magnitude > (limit - digit) / decimalBase)
            magnitude = limit;
        else
            magnitude = magnitude * decimalBase + digit;
    }

    if (!negative)
        return static_cast<int>(magnitude);
    if (magnitude == limit)
        return INT_MIN;
    return -static_cast<int>(magnitude);
}
