/*
 * The standard outputs a run of napglow can be given: files, pipes, sockets
 * and terminals that take its lines, take them slowly, take nothing or
 * fail, each with the processes that read or hold its other end, in the
 * run's process group.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace e2e
{

/* What a pipe or terminal is filled with before the run, which is not napglow's. */
const char filler = 'x';

/*
 * Starts a process of the run's standard output that is no child of the
 * process that becomes napglow, as at a phone's start, where napglow has no
 * child (a launcher that runs napglow in its own process would make the
 * helper one): its parent ends at once, and it runs on in the run's process
 * group. 0 in the helper; -1 on failure; a positive number otherwise.
 */
pid_t forkHelper()
{
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t helper = fork();
        if (helper != 0)
            _exit(helper < 0 ? 1 : 0);
        return 0;
    }
    int status = 0;
    if (parent < 0 || waitpid(parent, &status, 0) != parent)
        return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? parent : -1;
}

/*
 * The peer of a socket that napglow writes to, a process of its own until
 * napglow has closed its end: one that takes what is waiting every 0.9 s,
 * or one that only holds the socket open.
 */
void runSocketPeer(int fd, bool drains)
{
    if (!drains) {
        struct pollfd hangUp = {fd, 0, 0};
        while (poll(&hangUp, 1, -1) >= 0 && (hangUp.revents & POLLHUP) == 0)
            continue;
        _exit(0);
    }
    char chunk[4096];
    for (;;) {
        usleep(900 * 1000);
        ssize_t got = 0;
        while ((got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            continue;
        if (got == 0)
            _exit(0);
    }
}

/*
 * A UNIX socket for standard output, with its peer running: one with the
 * smallest send buffer, full, that the peer drains every 0.9 s; or one
 * shut for writing. -1 on failure.
 */
int socketWithPeer(bool slow)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return -1;
    const int smallest = 1;
    if (slow && setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) != 0)
        return -1;
    const std::string chunk(64, filler);
    while (slow && send(ends[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0)
        continue;
    if ((slow && errno != EAGAIN) || (!slow && shutdown(ends[0], SHUT_WR) != 0))
        return -1;
    const pid_t peer = forkHelper();
    if (peer == 0) {
        for (int fd = 0; fd < 1024; fd++) {
            if (fd != ends[1])
                close(fd);
        }
        runSocketPeer(ends[1], slow);
    }
    close(ends[1]);
    return peer < 0 ? -1 : ends[0];
}

/*
 * A full pipe for standard output with two processes of its own: a reader
 * that takes a page every half second, and another writer, blocked in a
 * write larger than the pipe, that takes the room the reader frees as it
 * comes, often before napglow can. -1 on failure.
 */
int contestedPipe()
{
    const std::size_t page = 4096;
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
        return -1;
    const std::string chunk(page, filler);
    while (write(ends[1], chunk.data(), chunk.size()) > 0)
        continue;
    if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0)
        return -1;
    const pid_t reader = forkHelper();
    if (reader == 0) {
        close(ends[1]);
        char taken[page];
        do
            usleep(500 * 1000);
        while (read(ends[0], taken, sizeof taken) > 0);
        _exit(0);
    }
    const pid_t writer = reader < 0 ? -1 : forkHelper();
    if (writer == 0) {
        close(ends[0]);
        const std::string flood(16 * page, 'y');
        _exit(write(ends[1], flood.data(), flood.size()) > 0 ? 0 : 1);
    }
    close(ends[0]);
    return writer < 0 ? -1 : ends[1];
}

/*
 * A pipe full but for room bytes: the last page it holds is filled short by
 * that much, and a write of no more goes in with what stands there. Its
 * read end goes to *readEnd; the write end is returned, blocking; -1 on
 * failure.
 */
int filledPipe(std::size_t room, int *readEnd)
{
    const std::size_t page = 4096;
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
        return -1;
    *readEnd = ends[0];
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    const std::string chunk(page, filler);
    for (std::size_t left = capacity > 0 ? static_cast<std::size_t>(capacity) - room : 0;
         left > 0;) {
        const ssize_t written = write(ends[1], chunk.data(), std::min(left, page));
        if (written <= 0)
            return -1;
        left -= static_cast<std::size_t>(written);
    }
    if (room == 0 && (write(ends[1], "x", 1) >= 0 || errno != EAGAIN))
        return -1;
    return fcntl(ends[1], F_SETFL, 0) == 0 ? ends[1] : -1;
}

/* A pipe whose reader, standard input, never reads, full but for room bytes. */
int stalledPipe(std::size_t room)
{
    int readEnd = -1;
    const int fd = filledPipe(room, &readEnd);
    return fd >= 0 && dup2(readEnd, 0) == 0 ? fd : -1;
}

/*
 * Copies what from gives into the file out, as soon as it comes, until its
 * end, leaving out the filler it was full of, in a process of its own:
 * from delayMs on, counted from when the file after first holds something,
 * when after is not empty. Returns whether the process started.
 */
bool startCopier(int from, const std::string &out, int delayMs = 0, const std::string &after = "")
{
    const pid_t copier = forkHelper();
    if (copier != 0)
        return copier > 0 && close(from) == 0;
    for (int fd = 3; fd < 1024; fd++) {
        if (fd != from)
            close(fd);
    }
    struct stat waited = {};
    while (!after.empty() && (stat(after.c_str(), &waited) != 0 || waited.st_size == 0))
        usleep(10 * 1000);
    const int copy = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    usleep(static_cast<useconds_t>(delayMs) * 1000);
    char taken[4096];
    bool skipping = true;
    for (ssize_t got = 0; (got = read(from, taken, sizeof taken)) > 0;) {
        std::size_t start = 0;
        while (skipping && start < static_cast<std::size_t>(got) && taken[start] == filler)
            start++;
        skipping = skipping && start == static_cast<std::size_t>(got);
        if (write(copy, taken + start, static_cast<std::size_t>(got) - start) < 0)
            _exit(1);
    }
    _exit(0);
}

/* A pipe read eagerly into out. -1 on failure. */
int readPipe(const std::string &out)
{
    int ends[2];
    return pipe(ends) == 0 && startCopier(ends[0], out) ? ends[1] : -1;
}

/*
 * A pipe full but for the first line of a restore of 30, read eagerly into
 * out from half a second after the first platform call on, once callLog
 * holds its record. -1 on failure.
 */
int pipeReadAfterTheFirstCall(const std::string &out, const std::string &callLog)
{
    int readEnd = -1;
    const int fd = filledPipe(firstRestoreLine.size(), &readEnd);
    return fd >= 0 && startCopier(readEnd, out, 500, callLog) ? fd : -1;
}

/*
 * A full pipe for standard output, set non-blocking (a flag of the pipe that
 * napglow shares), whose reader waits 0.2 s and then copies everything that
 * arrives into out, as soon as it arrives. -1 on failure.
 */
int nonBlockingPipe(const std::string &out)
{
    int readEnd = -1;
    const int fd = filledPipe(0, &readEnd);
    return fd >= 0 && fcntl(fd, F_SETFL, O_NONBLOCK) == 0 && startCopier(readEnd, out, 200) ? fd
                                                                                            : -1;
}

/* A pipe whose reader takes the first line, then closes its end and goes. -1 on failure. */
int pipeReaderLeavesAfterALine()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t reader = forkHelper();
    if (reader == 0) {
        close(ends[1]);
        char taken = 0;
        while (read(ends[0], &taken, 1) == 1 && taken != '\n')
            continue;
        _exit(0);
    }
    close(ends[0]);
    return reader > 0 ? ends[1] : -1;
}

/*
 * A terminal for standard output, in raw mode, so that what is written is
 * what arrives: read eagerly into out, or full to the brim and never read
 * while its other end stays open. Returns its descriptor; -1 on failure.
 */
int terminal(const std::string &out, bool stalled)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (fd < 0 || tcgetattr(fd, &raw) != 0)
        return -1;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return -1;
    if (!stalled)
        return startCopier(master, out) ? fd : -1;
    /* The kernel moves what was written to the other end a while later: full is when it stays so.
     */
    const std::string chunk(4096, filler);
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        return -1;
    for (int stillFull = 0; stillFull < 5;) {
        if (write(fd, chunk.data(), chunk.size()) > 0)
            stillFull = 0;
        else if (errno == EAGAIN && usleep(10 * 1000) == 0)
            stillFull++;
        else
            return -1;
    }
    if (fcntl(fd, F_SETFL, 0) != 0)
        return -1;
    const pid_t holder = forkHelper();
    if (holder == 0) {
        close(fd);
        struct pollfd hangUp = {master, 0, 0};
        while (poll(&hangUp, 1, -1) >= 0 && (hangUp.revents & POLLHUP) == 0)
            continue;
        _exit(0);
    }
    close(master);
    return holder > 0 ? fd : -1;
}

/* The job's controlling terminal, once becomeABackgroundJob has made it. */
int jobTerminal = -1;

/* The shell's part: fg when the launch says, then the job's status as its own. */
[[noreturn]] void runTheShell(pid_t job, int fgMilliseconds)
{
    usleep(static_cast<useconds_t>(fgMilliseconds) * 1000);
    tcsetpgrp(jobTerminal, job);
    kill(-job, SIGCONT);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR)
        continue;
    kill(-job, SIGKILL); /* what is left of the job */
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

bool becomeABackgroundJob(const Launch &launch)
{
    if (setsid() < 0)
        return false;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    /* Opened by the session's leader, it becomes the session's controlling terminal. */
    jobTerminal = open(ptsname(master), O_RDWR);
    struct termios mode;
    if (jobTerminal < 0 || tcgetattr(jobTerminal, &mode) != 0)
        return false;
    cfmakeraw(&mode);
    mode.c_lflag |= TOSTOP;
    if (tcsetattr(jobTerminal, TCSANOW, &mode) != 0 || !startCopier(master, launch.out))
        return false;
    const pid_t job = fork();
    if (job == 0)
        return setpgid(0, 0) == 0;
    if (job < 0 || (setpgid(job, job) != 0 && errno != EACCES))
        return false;
    runTheShell(job, launch.fgMilliseconds);
}

/* Sets up standard output in the child as the launch says; false on failure. */
bool redirectOutput(const Launch &launch)
{
    int fd = -1;
    switch (launch.output) {
    case SharedWithCalls:
    case PastFileSizeLimit:
        fd = open(launch.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        break;
    case PipeWithoutReader: {
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        close(ends[0]);
        fd = ends[1];
        break;
    }
    case StalledPipe:
    case PipeWithRoomForALine:
        fd = stalledPipe(launch.output == PipeWithRoomForALine ? firstRestoreLine.size() : 0);
        break;
    case ContestedPipe:
        fd = contestedPipe();
        break;
    case NonBlockingPipe:
        fd = nonBlockingPipe(launch.out);
        break;
    case DevFull:
        fd = open("/dev/full", O_WRONLY);
        break;
    case DevNull:
        fd = open("/dev/null", O_WRONLY);
        break;
    case SlowSocket:
    case ShutSocket:
        fd = socketWithPeer(launch.output == SlowSocket);
        break;
    case ReadPipe:
        fd = readPipe(launch.out);
        break;
    case PipeReadAfterTheFirstCall:
    case NonBlockingPipeReadAfterTheFirstCall:
        fd = pipeReadAfterTheFirstCall(launch.out, launch.callLog);
        if (fd >= 0 && launch.output == NonBlockingPipeReadAfterTheFirstCall &&
            fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
            return false;
        break;
    case PipeReaderLeavesAfterALine:
        fd = pipeReaderLeavesAfterALine();
        break;
    case ReadTerminal:
    case StalledTerminal:
        fd = terminal(launch.out, launch.output == StalledTerminal);
        break;
    case BackgroundTerminal:
        fd = jobTerminal;
        break;
    case Closed:
    case ClosedWithoutDevNull:
    case ClosedTwoDescriptors:
        return close(1) == 0 || errno == EBADF;
    case InputAndOutputClosed:
        return close(0) == 0 && close(1) == 0;
    case AllClosed:
        return close(0) == 0 && close(1) == 0 && close(2) == 0;
    }
    return fd >= 0 && dup2(fd, 1) == 1;
}

} // namespace e2e
