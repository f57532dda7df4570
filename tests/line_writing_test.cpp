/*
 * writeOutput against a standard output that takes part of a line at a time,
 * as a socket or terminal with little room does when a signal ends the wait
 * for more, or whose writes are interrupted or fail: every line goes out
 * whole and in order, and a failed write costs its own line only. And
 * against one that is slow or takes nothing: all the lines share one
 * second, whose alarm cuts a write off, even one entered just after it rang.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "cli/output.h"

/*
 * What the next writes to standard output meet, planned before the writer
 * starts: interruptedWrites fail at once with EINTR, failedWrites with EIO,
 * and every later write takes at most takenPerWrite bytes (0: all it is given).
 */
static int interruptedWrites = 0;
static int failedWrites = 0;
static std::size_t takenPerWrite = 0;
/*
 * The first write to standard output waits for a signal before it begins:
 * the budget's alarm rings just after the writer looked whether it had.
 */
static bool ringBeforeWrite = false;
/* Each write waits this long before it takes anything, as a slow reader makes it. */
static long writeDelayNs = 0;

/* The C library's write, interposed for this program to play what is planned. */
extern "C" ssize_t write(int fd, const void *buffer, std::size_t count)
{
    if (fd == STDOUT_FILENO && ringBeforeWrite) {
        ringBeforeWrite = false;
        sigset_t none;
        sigemptyset(&none);
        sigsuspend(&none);
    }
    const struct timespec delay = {0, writeDelayNs};
    if (fd == STDOUT_FILENO && writeDelayNs > 0 && nanosleep(&delay, nullptr) != 0)
        return -1; /* EINTR: the alarm rang while it waited */
    if (fd == STDOUT_FILENO && interruptedWrites > 0) {
        interruptedWrites--;
        errno = EINTR;
        return -1;
    }
    if (fd == STDOUT_FILENO && failedWrites > 0) {
        failedWrites--;
        errno = EIO;
        return -1;
    }
    if (fd == STDOUT_FILENO && takenPerWrite > 0 && count > takenPerWrite)
        count = takenPerWrite;
    return syscall(SYS_write, fd, buffer, count);
}

namespace
{

/* A restore's lines, the last the longest the tool writes. */
const std::vector<std::string> lines = {
    "Restore mode, readed value 30\n",
    "Setting up LcdSleepTime to 30 ...\n",
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n",
};

/* Long enough for any writer that works, and a bound on one that does not end. */
const int writerMilliseconds = 5000;

struct WritingCase {
    const char *name;
    int interrupted;
    int failed;
    std::size_t takenPerWrite;
    std::string expected; /* after what filled standard output, if it was filled */
    bool filled = false;  /* standard output is a pipe filled to the brim, never read */
    bool ringFirst = false;
    long delayNs = 0;
};

void PrintTo(const WritingCase &row, std::ostream *out)
{
    *out << row.name;
}

std::string allLines()
{
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

const WritingCase writingCases[] = {
    {"WholeLines", 0, 0, 0, allLines()},
    {"OneByteAWrite", 0, 0, 1, allLines()},
    /* The banner's two lines: the first taken, the second left for the next write. */
    {"PartOfTheLongestLine", 0, 0, 72, allLines()},
    {"InterruptedBeforeAByte", 3, 0, 0, allLines()},
    {"InterruptedThenPartByPart", 2, 0, 7, allLines()},
    /* The error costs the first line only. */
    {"FailedLineIsDropped", 0, 1, 0, lines[1] + lines[2]},
    /* A second after the first line, the rest is dropped. */
    {"FullOutputIsCutOff", 0, 0, 0, "", true},
    /* The alarm rings again until the write that missed the first ring is cut off. */
    {"RingJustBeforeAWrite", 0, 0, 0, "", true, true},
    /* One second for all the lines, not one for each. */
    {"SlowOutputSharesOneSecond", 0, 0, 0, lines[0], false, false, 600000000},
};

const char filler = '#';

/* Fills the pipe at standard output until it takes no more. */
void fillStandardOutput()
{
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, filler);
    while (syscall(SYS_write, STDOUT_FILENO, chunk.data(), chunk.size()) > 0) {
    }
    fcntl(STDOUT_FILENO, F_SETFL, flags);
}

/* The lines as the row plays them, in a child: the budget and the signal set-up are its own. */
[[noreturn]] void writeTheLines(const WritingCase &row)
{
    prepareOutput();
    if (row.filled)
        fillStandardOutput();
    interruptedWrites = row.interrupted;
    failedWrites = row.failed;
    takenPerWrite = row.takenPerWrite;
    ringBeforeWrite = row.ringFirst;
    writeDelayNs = row.delayNs;
    for (const std::string &line : lines)
        writeOutput(line.data(), line.size());
    _exit(0);
}

/* Waits for the writer to end, until the bound; then it is killed. */
void waitForTheWriter(pid_t writer, int &status)
{
    pid_t ended = 0;
    for (int waited = 0; waited < writerMilliseconds && ended == 0; waited += 10) {
        usleep(10000);
        ended = waitpid(writer, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
    }
}

/* What standard output took, read here: at once, or once the writer ended when it was filled. */
std::string writtenByAChild(const WritingCase &row, int &status)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t writer = fork();
    if (writer == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        writeTheLines(row);
    }
    close(pipeEnds[1]);
    if (row.filled)
        waitForTheWriter(writer, status);
    std::string text;
    struct pollfd readable = {pipeEnds[0], POLLIN, 0};
    char chunk[4096];
    ssize_t got = 1;
    while (got > 0 && poll(&readable, 1, writerMilliseconds) == 1) {
        got = read(pipeEnds[0], chunk, sizeof chunk);
        text.append(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(pipeEnds[0]);
    if (!row.filled)
        waitForTheWriter(writer, status);
    const std::size_t afterFiller = row.filled ? text.find_first_not_of(filler) : 0;
    return afterFiller == std::string::npos ? "" : text.substr(afterFiller);
}

class LineWriting : public ::testing::TestWithParam<WritingCase>
{
};

TEST_P(LineWriting, EveryLineArrivesWholeAndInOrder)
{
    int status = -1;
    const std::string written = writtenByAChild(GetParam(), status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_EQ(written, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LineWriting, ::testing::ValuesIn(writingCases),
                         [](const ::testing::TestParamInfo<WritingCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
