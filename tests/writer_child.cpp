/*
 * Runs a function in a forked child whose standard output is a pipe, which can be filled
 * beforehand so that further writes meet a full pipe. The parent collects what arrives there, the
 * string the function returns, sent over a second pipe, and the wait status. A negative
 * drainAfterMs makes the parent wait for the child's end before reading; otherwise it sleeps that
 * long, drains the output, then waits.
 */
#include "writer_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace
{

const char filler = '#';

/* Fills the pipe at standard output until it takes no more. */
void fillStandardOutput()
{
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, filler);
    while (syscall(SYS_write, STDOUT_FILENO, chunk.data(), chunk.size()) > 0) {
    }
    // Restores the flags so that the body meets the full pipe in its original mode.
    fcntl(STDOUT_FILENO, F_SETFL, flags);
}

/* Waits for the writer to end, until the bound; then it is killed. */
int waitForTheWriter(pid_t writer)
{
    int status = -1;
    pid_t ended = 0;
    for (int waited = 0; waited < writerMilliseconds && ended == 0; waited += 10) {
        usleep(10000);
        ended = waitpid(writer, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(writer, SIGKILL);
        // Reaps the killed child, so status then tells of the signal.
        waitpid(writer, &status, 0);
    }
    return status;
}

/* What fd gives until its end, or until nothing comes for the bound. */
std::string readAll(int fd)
{
    std::string text;
    struct pollfd readable = {fd, POLLIN, 0};
    char chunk[4096];
    ssize_t got = 1;
    // The bound restarts with each chunk; a hangup also wakes poll, and read then gives 0.
    while (got > 0 && poll(&readable, 1, writerMilliseconds) == 1) {
        got = read(fd, chunk, sizeof chunk);
        text.append(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return text;
}

} // namespace

WriterRun runWriter(const std::function<std::string()> &body, bool filled, int drainAfterMs)
{
    WriterRun run = {"no pipe", "", -1};
    int out[2];
    int report[2];
    if (pipe(out) != 0 || pipe(report) != 0)
        return run;
    const pid_t writer = fork();
    if (writer == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        close(report[0]);
        if (filled)
            fillStandardOutput();
        const std::string text = body();
        _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                              : 1);
    }
    // While the parent held a write end, its reads could never reach end of file.
    close(out[1]);
    close(report[1]);
    if (drainAfterMs < 0)
        run.status = waitForTheWriter(writer);
    else
        usleep(static_cast<useconds_t>(drainAfterMs) * 1000);
    const std::string text = readAll(out[0]);
    close(out[0]);
    if (drainAfterMs >= 0)
        run.status = waitForTheWriter(writer);
    run.report = readAll(report[0]);
    close(report[0]);
    const std::size_t afterFiller = filled ? text.find_first_not_of(filler) : 0;
    // With filler, "###ab" gives "ab", and filler alone gives an empty string.
    run.written = afterFiller == std::string::npos ? "" : text.substr(afterFiller);
    return run;
}
