#include <cstring>

#include "settings.h"

/* Whether at, a place in text, begins a line: it follows an LF or the start. */
static bool beginsLine(const char *text, const char *at)
{
    return (at == text || at[-1] == '\n') && *at != '\n';
}

/*
 * Copies the rest of the line at rest, without its LF, cut to cap - 1 bytes;
 * returns the length of the whole rest of the line.
 */
static std::size_t copyRestOfLine(const char *rest, char *out, std::size_t cap)
{
    const char *lf = std::strchr(rest, '\n');
    const std::size_t length = lf != NULL ? static_cast<std::size_t>(lf - rest) : std::strlen(rest);
    if (cap == 0)
        return length;
    const std::size_t kept = length < cap ? length : cap - 1;
    std::memcpy(out, rest, kept);
    out[kept] = '\0';
    return length;
}

/*
 * Every line that begins with the key is a place where the key occurs at the
 * start of a line, so the search runs over the key's occurrences (strstr, a
 * fast scan in every C library) rather than line by line. A key that holds
 * an LF can begin no line. The text is only read, never written, so no
 * working copy is made: the lookup needs no memory and cannot fail for it.
 */
std::size_t findKeyedLine(const char *text, const char *key, int n, char *out, std::size_t cap)
{
    if (cap > 0)
        out[0] = '\0';
    if (n <= 0 || std::strchr(key, '\n') != NULL)
        return noKeyedLine;

    int matches = 0;
    /* An empty key is found at every byte, the terminating NUL too: stop there. */
    for (const char *hit = std::strstr(text, key); hit != NULL && *hit != '\0';
         hit = std::strstr(hit + 1, key)) {
        if (beginsLine(text, hit) && ++matches == n)
            return copyRestOfLine(hit + std::strlen(key), out, cap);
    }
    return noKeyedLine;
}
