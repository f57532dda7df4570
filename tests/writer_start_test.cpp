/*
 * The instant the writer starts: a signal that reaches the process and the
 * writer just as it is cloned (a group signal, a Ctrl-C) runs its handler
 * in the caller's process, once, as soon as the clone is made, and never
 * in the writer, whose first instructions run with every signal blocked.
 * The clone is the C library's syscall(), which this program puts in
 * place of its own: it sends the signal to each side as the clone returns
 * there.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cli/output.h"
#include "next_syscall.h"
#include "writer_child.h"

namespace
{

/* What the handler saw, in memory that the writer, a copy of the caller, shares. */
struct Rings {
    pid_t caller;
    int inTheCaller;
    int elsewhere;
    long msAfterTheClone; /* when it ran in the caller */
};
Rings *rings = nullptr;
bool signalAtTheClone = false;
struct timespec cloned;

long msSince(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

void noteRing(int /* signal */)
{
    if (getpid() != rings->caller) {
        rings->elsewhere++;
        return;
    }
    rings->inTheCaller++;
    rings->msAfterTheClone = msSince(cloned);
}

} // namespace

extern "C" long syscall(long number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    const long result = nextSyscall(number, arguments);
    va_end(arguments);
    if (number == SYS_clone && signalAtTheClone && result >= 0) {
        const int saved = errno;
        if (result > 0)
            clock_gettime(CLOCK_MONOTONIC, &cloned);
        kill(getpid(), SIGUSR1);
        errno = saved;
    }
    return result;
}

namespace
{

/*
 * A line on an output that is read 0.5 s later, with a SIGUSR1 at the clone
 * on both sides; at once is well before the line can go out.
 */
const int drainAfterMs = 500;
const long atOnceMs = 400;

std::string ringAtTheClone()
{
    void *page =
        mmap(nullptr, sizeof(Rings), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return "no shared page";
    rings = static_cast<Rings *>(page);
    *rings = {getpid(), 0, 0, -1};
    struct sigaction caught = {};
    caught.sa_handler = noteRing;
    caught.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &caught, nullptr);
    prepareOutput();
    signalAtTheClone = true;
    const std::string line = "Restore mode, readed value 30\n";
    queueOutput(line.data(), line.size());
    sendOutput();
    signalAtTheClone = false;
    return std::to_string(rings->inTheCaller) + " in the caller, " +
           std::to_string(rings->elsewhere) + " elsewhere, " +
           (rings->msAfterTheClone >= 0 && rings->msAfterTheClone < atOnceMs ? "at once"
                                                                             : "late or never");
}

TEST(WriterStart, ASignalAtTheCloneRunsItsHandlerInTheCallerOnly)
{
    const WriterRun run = runWriter(ringAtTheClone, true, drainAfterMs);
    EXPECT_EQ(run.report, "1 in the caller, 0 elsewhere, at once");
    EXPECT_EQ(run.written, "Restore mode, readed value 30\n");
}

} // namespace
