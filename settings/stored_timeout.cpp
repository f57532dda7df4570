#include <cstdio>
#include <cstdlib>

#include "settings.h"

static const char settingsPath[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char timeoutKey[] = "DiaplyTimeout = ";
static const std::size_t valueSize = 100;

/*
 * Size of an open file in bytes, leaving it positioned at its start, or -1.
 * A directory on Linux can be opened and may report an enormous size at its
 * end; that size either fails to be allocated or reads as nothing.
 */
static long measureFile(std::FILE *file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

/*
 * The whole content of an open file as a NUL-terminated string in a buffer
 * of size + 1 bytes that the caller frees, or NULL. The text holds exactly
 * the bytes that were read: a file that yields fewer bytes than it measured,
 * or stops on a read error, ends its text early.
 */
static char *readWholeFile(std::FILE *file)
{
    const long size = measureFile(file);
    if (size < 0)
        return NULL;
    const unsigned long length = static_cast<unsigned long>(size);
    if (length >= static_cast<std::size_t>(-1))
        return NULL;
    char *content = static_cast<char *>(std::malloc(length + 1));
    if (content == NULL)
        return NULL;
    const std::size_t got = std::fread(content, 1, length, file);
    content[got] = '\0';
    return content;
}

int readStoredTimeoutFrom(const char *path)
{
    std::FILE *file = std::fopen(path, "r");
    if (file == NULL)
        return noStoredTimeout;
    char *content = readWholeFile(file);
    std::fclose(file);
    if (content == NULL)
        return noStoredTimeout;

    char value[valueSize];
    findKeyedLine(content, timeoutKey, 1, value, sizeof value);
    std::free(content);
    if (value[0] == '\0')
        return noStoredTimeout;
    return readDecimal(value);
}

int readStoredTimeout()
{
    return readStoredTimeoutFrom(settingsPath);
}
