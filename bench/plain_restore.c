/*
 * What napglow restore does, as a plain program does it: one read of the
 * whole settings file, the key found at a line start, the same lines, each
 * with one bare write(2), and the same two platform calls, through the same
 * library. No care for standard output or the file; a yardstick, not a tool.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void PM_setupLcdSleepTime(int timeout);

static const char settings[] = "/ezx_user/download/appwrite/setup/ezx_system.cfg";
static const char key[] = "\nDiaplyTimeout = ";
static const char banner[] =
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";

static void say(const char *text, int length)
{
    if (length > 0)
        (void)write(STDOUT_FILENO, text, (size_t)length);
}

int main(void)
{
    struct stat st;
    char line[128];
    int fd = open(settings, O_RDONLY);
    if (fd < 0 || fstat(fd, &st) != 0)
        return 255;
    char *text = malloc((size_t)st.st_size + 1);
    ssize_t got = text != NULL ? read(fd, text, (size_t)st.st_size) : -1;
    close(fd);
    if (got < 0)
        return 255;
    text[got] = '\0';
    const char *found = strstr(text, key);
    int timeout = found != NULL ? (int)strtol(found + sizeof key - 1, NULL, 10) : -1;
    free(text);
    say(line, snprintf(line, sizeof line, "Restore mode, readed value %d\n", timeout));
    if (timeout == -1) {
        say("Read config file error, do nothing!\n", 36);
        return 255;
    }
    PM_setupLcdSleepTime(timeout);
    say(line, snprintf(line, sizeof line, "Setting up LcdSleepTime to %d ...\n", timeout));
    say(banner, (int)sizeof banner - 1);
    PM_setupLcdSleepTime(timeout);
    return timeout;
}
