#include <cstdio>
#include <cstdlib>

#include "settings.h"

static const char settingsPath[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char timeoutKey[] = "DiaplyTimeout = ";
static const std::size_t valueSize = 100;

/* Size of an open file in bytes, leaving it positioned at its start, or -1. */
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
 * The content of an open file, at most its measured size, as a NUL-terminated
 * string in a buffer of size + 1 bytes that the caller frees; or NULL when the
 * file yields nothing or there is no memory for it. The text holds exactly the
 * bytes that were read: reading stops at end of file or at a read error.
 *
 * The first byte is read before the buffer is allocated. A directory can be
 * opened on Linux and may measure an enormous size at its end, but yields no
 * byte, so it costs no allocation.
 */
static char *readWholeFile(std::FILE *file)
{
    const long size = measureFile(file);
    if (size <= 0)
        return NULL;
    const unsigned long length = static_cast<unsigned long>(size);
    if (length >= static_cast<std::size_t>(-1))
        return NULL;
    const int first = std::fgetc(file);
    if (first == EOF)
        return NULL;
    char *content = static_cast<char *>(std::malloc(length + 1));
    if (content == NULL)
        return NULL;
    content[0] = static_cast<char>(first);
    const std::size_t got = 1 + std::fread(content + 1, 1, length - 1, file);
    content[got] = '\0';
    return content;
}

int readStoredTimeoutFrom(const char *path)
{
    std::FILE *file = std::fopen(path, "r");
    if (file == NULL)
        return noStoredTimeout;
    char *content = readWholeFile(file);
    (void)std::fclose(file); /* read only: nothing is lost if closing fails */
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
