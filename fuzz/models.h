#ifndef NAPGLOW_FUZZ_MODELS_H
#define NAPGLOW_FUZZ_MODELS_H

/*
 * Deliberately simple models of the settings rules, written apart from the
 * tool's code so that the fuzz targets can compare the two: plain loops over
 * std::string, no shared helper, no cleverness.
 */
#include <climits>
#include <string>

/*
 * Whether text has an n-th line that begins with key; its rest, without the
 * key, goes to remainder.
 */
inline bool modelKeyedLine(const std::string &text, const std::string &key, int n,
                           std::string *remainder)
{
    const std::string visible = text.substr(0, text.find('\0'));
    int matches = 0;
    std::size_t start = 0;
    while (start <= visible.size()) {
        std::size_t end = visible.find('\n', start);
        if (end == std::string::npos)
            end = visible.size();
        const std::string line = visible.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (line.size() >= key.size() && line.compare(0, key.size(), key) == 0) {
            matches++;
            if (matches == n) {
                *remainder = line.substr(key.size());
                return true;
            }
        }
    }
    remainder->clear();
    return false;
}

inline bool modelIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Decimal reading: digits accumulate in 64 bits and are held at the int limits. */
inline int modelDecimal(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && modelIsSpace(text[i]))
        i++;
    long long sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            sign = -1;
        i++;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL << 32)
            value = 1LL << 32;
    }
    value *= sign;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

/*
 * What the reader makes of a file's content: the first key line's remainder,
 * kept to 99 bytes; nothing when the kept part is white space only, or when
 * the remainder was longer and white space, sign and digits fill the kept part.
 */
inline int modelStoredTimeout(const std::string &content)
{
    const std::size_t keptBytes = 99;
    std::string remainder;
    modelKeyedLine(content, "DiaplyTimeout = ", 1, &remainder);
    const std::string kept = remainder.substr(0, keptBytes);
    std::size_t i = 0;
    while (i < kept.size() && modelIsSpace(kept[i]))
        i++;
    if (i == kept.size())
        return -1;
    if (remainder.size() > keptBytes) {
        if (kept[i] == '+' || kept[i] == '-')
            i++;
        while (i < kept.size() && kept[i] >= '0' && kept[i] <= '9')
            i++;
        if (i == kept.size())
            return -1;
    }
    return modelDecimal(kept);
}

#endif
