/*
 * Stand-in for the phone's libezxpm.so, for machines that are not phones.
 * It only records what it was asked to do: when EZXPM_LOG names a file, each
 * call appends one line to it; otherwise the call does nothing. It writes
 * to standard output only when EZXPM_PRINT asks it to, as a library that
 * prints debug traces does.
 *
 * With EZXPM_LOG_STATE set, the line also says what the call found of the
 * process's signals and interval timer: a closed library may rely on them
 * being as a plain program has them. With EZXPM_LOG_STDOUT set, it names
 * what descriptor 1 is at the time of the call, so that a test can see
 * where a line the tool printed then would have gone.
 *
 * How the call may wait, as the platform's library may: standin_waits.cpp.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/time.h>
#include <unistd.h>

#include "ezxpm.h"
#include "standin.h"

static const std::size_t pathSize = 256;
static const std::size_t stdoutNoteSize = pathSize + sizeof " stdout=";
static const std::size_t recordLineSize = 1024;

/* What descriptor 1 refers to, as " stdout=TARGET", into out. */
static void describeStdout(char *out, std::size_t size)
{
    char target[pathSize];
    const ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    (void)std::snprintf(out, size, " stdout=%s", length > 0 ? target : "closed");
}

/*
 * The record's file, opened anew for each line; but /dev/stderr is the
 * descriptor itself: opened anew, a file that standard output also writes
 * to (napglow 30 >log 2>&1) would get a second offset, and the record and
 * the lines would overwrite each other.
 */
static const char stderrPath[] = "/dev/stderr";

void appendToRecord(const char *line)
{
    const char *path = std::getenv("EZXPM_LOG");
    if (path != NULL && std::strcmp(path, stderrPath) == 0) {
        (void)write(STDERR_FILENO, line, std::strlen(line));
        return;
    }
    std::FILE *log = path != NULL && *path != '\0' ? std::fopen(path, "a") : NULL;
    if (log == NULL)
        return;
    /* A record that cannot be written is simply missing; the call never fails. */
    (void)std::fputs(line, log);
    (void)std::fclose(log);
}

static const int recordedSignals[] = {SIGALRM, SIGPIPE, SIGXFSZ};
static const char *const recordedNames[] = {"SIGALRM", "SIGPIPE", "SIGXFSZ"};
static const std::size_t recordedCount = sizeof recordedSignals / sizeof recordedSignals[0];

static void append(char *out, std::size_t size, const char *text)
{
    const std::size_t used = std::strlen(out);
    (void)std::snprintf(out + used, size - used, "%s", text);
}

static const char *handling(int signal, bool forAHelper)
{
    struct sigaction found;
    if (sigaction(signal, NULL, &found) != 0)
        return "unknown";
    if (found.sa_handler == SIG_DFL)
        return "default";
    if (found.sa_handler == SIG_IGN)
        return "ignored";
    if (forAHelper)
        return "default";
    const bool own = (found.sa_flags & SA_SIGINFO) != 0 ? found.sa_sigaction == takeRing
                                                        : found.sa_handler == noteOwnAlarm;
    return own ? "its own" : "caught";
}

/* Appends ", WHAT" and the names of the recorded signals in set, or "none". */
static void appendSignalsIn(char *out, std::size_t size, const char *what, const sigset_t *set)
{
    append(out, size, ", ");
    append(out, size, what);
    bool any = false;
    for (std::size_t i = 0; i < recordedCount; i++) {
        if (sigismember(set, recordedSignals[i]) == 1) {
            append(out, size, " ");
            append(out, size, recordedNames[i]);
            any = true;
        }
    }
    if (!any)
        append(out, size, " none");
}

void describeSignals(char *out, std::size_t size, bool forAHelper)
{
    out[0] = '\0';
    if (!forAHelper) {
        /* A repeating timer whose ring waits to be taken reads as 0 until then. */
        struct itimerval timer;
        const bool running = getitimer(ITIMER_REAL, &timer) == 0 &&
                             (timerisset(&timer.it_value) || timerisset(&timer.it_interval));
        append(out, size, running ? "timer on, " : "timer off, ");
    }
    for (std::size_t i = 0; i < recordedCount; i++) {
        append(out, size, i == 0 ? "" : ", ");
        append(out, size, recordedNames[i]);
        append(out, size, " ");
        append(out, size, handling(recordedSignals[i], forAHelper));
    }
    sigset_t blocked;
    (void)sigemptyset(&blocked);
    if (sigprocmask(SIG_BLOCK, NULL, &blocked) == 0)
        appendSignalsIn(out, size, "blocked", &blocked);
    /*
     * Only a blocked signal is held: one that is not is taken as the call
     * returns. Under valgrind, which takes signals only when it looks, a
     * timer's ring can read as pending in between.
     */
    sigset_t pending;
    if (!forAHelper && sigpending(&pending) == 0) {
        for (std::size_t i = 0; i < recordedCount; i++)
            if (sigismember(&blocked, recordedSignals[i]) != 1)
                (void)sigdelset(&pending, recordedSignals[i]);
        appendSignalsIn(out, size, "pending", &pending);
    }
}

extern "C" void PM_setupLcdSleepTime(int timeout)
{
    const char *path = std::getenv("EZXPM_LOG");
    if (path == NULL || *path == '\0')
        return;
    awaitOwnRing();
    beginCall();
    /* Before the call waits, and before the record is opened, which may take descriptor 1. */
    char stdoutNote[stdoutNoteSize] = "";
    if (std::getenv("EZXPM_LOG_STDOUT") != NULL)
        describeStdout(stdoutNote, sizeof stdoutNote);
    char state[signalsNoteSize] = "";
    if (std::getenv("EZXPM_LOG_STATE") != NULL)
        describeSignals(state, sizeof state, false);
    const char *outcome = waitAsAsked();
    char printed[printNoteSize];
    printAsAsked(printed, sizeof printed);
    const char *ring = ringSinceTheFirstCall();
    const char *meanwhile = meanwhileAsAsked();
    char line[recordLineSize];
    (void)std::snprintf(line, sizeof line, "PM_setupLcdSleepTime(%d)%s%s%s%s%s%s%s%s\n", timeout,
                        outcome, printed, ring, meanwhile, *state != '\0' ? " [" : "", state,
                        *state != '\0' ? "]" : "", stdoutNote);
    appendToRecord(line);
    armRingAsAsked();
}
