/*
 * The yardsticks' lookup, the least a whole-file reader can do: open, one
 * read of the whole file, close, one search for the key at a line start, one
 * number. No checks beyond what keeps it from crashing.
 */
#ifndef NAPGLOW_BENCH_WHOLE_FILE_VALUE_H
#define NAPGLOW_BENCH_WHOLE_FILE_VALUE_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The number after the key in the file at path into *value: 0, or -1 for none. */
static int wholeFileValue(const char *path, long *value)
{
    static const char key[] = "\nDiaplyTimeout = ";
    struct stat st;
    int fd = path != NULL ? open(path, O_RDONLY) : -1;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    char *text = malloc((size_t)st.st_size + 1);
    ssize_t got = text != NULL ? read(fd, text, (size_t)st.st_size) : -1;
    close(fd);
    if (got < 0)
        return -1;
    text[got] = '\0';
    const char *found = strstr(text, key);
    if (found != NULL)
        *value = strtol(found + sizeof key - 1, NULL, 10);
    free(text);
    return found != NULL ? 0 : -1;
}

#endif
