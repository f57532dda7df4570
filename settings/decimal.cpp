#include <climits>
#include <cstdlib>

#include "settings.h"

static const int decimalBase = 10;

/* strtol does the reading and holds it at the limits of long; int's are narrower on LP64. */
int readDecimal(const char *s)
{
    const long value = std::strtol(s, NULL, decimalBase);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
