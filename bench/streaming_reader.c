/*
 * The least a streaming reader can do: one 64 KiB buffer reused for every
 * read, memmem for the key at a line start, the last key's length of bytes
 * carried over so that a key across two reads is seen, one number. No checks
 * beyond what keeps it from crashing; it is a yardstick, not a tool.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char key[] = "\nDiaplyTimeout = ";
#define KEY_LENGTH (sizeof key - 1)
#define BUFFER_SIZE 65536

static char buffer[BUFFER_SIZE + 1];

int main(int argc, char **argv)
{
    int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
    if (fd < 0)
        return 1;
    size_t held = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + held, BUFFER_SIZE - held);
        if (got <= 0)
            return 1;
        size_t length = held + (size_t)got;
        const char *line = memmem(buffer, length, key, KEY_LENGTH);
        if (line != NULL) {
            /* The value may run past this read: read on to its line's end. */
            size_t at = (size_t)(line - buffer);
            memmove(buffer, buffer + at, length - at);
            length -= at;
            while (memchr(buffer + KEY_LENGTH, '\n', length - KEY_LENGTH) == NULL &&
                   length < BUFFER_SIZE &&
                   (got = read(fd, buffer + length, BUFFER_SIZE - length)) > 0)
                length += (size_t)got;
            buffer[length] = '\0';
            close(fd);
            printf("%ld\n", strtol(buffer + KEY_LENGTH, NULL, 10));
            return 0;
        }
        held = length < KEY_LENGTH ? length : KEY_LENGTH - 1;
        memmove(buffer, buffer + length - held, held);
    }
}
