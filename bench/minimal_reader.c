/*
 * The least a whole-file reader can do: open, one read of the whole file,
 * close, one search for the key at a line start, one number. No checks beyond
 * what keeps it from crashing; it is a yardstick, not a tool.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char key[] = "\nDiaplyTimeout = ";

int main(int argc, char **argv)
{
    struct stat st;
    int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    char *text = malloc((size_t)st.st_size + 1);
    ssize_t got = text != NULL ? read(fd, text, (size_t)st.st_size) : -1;
    close(fd);
    if (got < 0)
        return 1;
    text[got] = '\0';
    const char *line = strstr(text, key);
    if (line == NULL)
        return 1;
    printf("%ld\n", strtol(line + sizeof key - 1, NULL, 10));
    free(text);
    return 0;
}
