#include <cstring>

#include "settings.h"

/* End of the line that starts at line: its LF, or the text's NUL. */
static const char *lineEnd(const char *line)
{
    const char *lf = std::strchr(line, '\n');
    return lf != NULL ? lf : line + std::strlen(line);
}

/*
 * The text is only read, never written, so no working copy of it is made:
 * the lookup needs no memory of its own and cannot fail for lack of it.
 */
void findKeyedLine(const char *text, const char *key, int n, char *out, std::size_t cap)
{
    if (cap == 0)
        return;
    out[0] = '\0';
    if (n <= 0)
        return;

    const std::size_t keyLength = std::strlen(key);
    int matches = 0;
    const char *line = text;
    for (;;) {
        while (*line == '\n')
            line++;
        if (*line == '\0')
            return;

        const char *end = lineEnd(line);
        const std::size_t length = static_cast<std::size_t>(end - line);
        if (length >= keyLength && std::memcmp(line, key, keyLength) == 0 && ++matches == n) {
            std::size_t rest = length - keyLength;
            if (rest > cap - 1)
                rest = cap - 1;
            std::memcpy(out, line + keyLength, rest);
            out[rest] = '\0';
            return;
        }
        line = end;
    }
}
