/*
 * writeOutput against a standard output that takes part of a line at a time,
 * as a socket or terminal with little room does when a signal ends the wait
 * for more, or whose writes are interrupted or fail: every line goes out
 * whole and in order, and a failed write costs its own line only.
 */
#include <cerrno>
#include <string>
#include <vector>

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

/* The C library's write, interposed for this program to play what is planned. */
extern "C" ssize_t write(int fd, const void *buffer, std::size_t count)
{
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
    std::string expected;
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
};

/*
 * Writes the lines from a child, whose standard output is a pipe read here:
 * the budget and the signal set-up are the child's alone.
 */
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
        prepareOutput();
        interruptedWrites = row.interrupted;
        failedWrites = row.failed;
        takenPerWrite = row.takenPerWrite;
        for (const std::string &line : lines)
            writeOutput(line.data(), line.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string text;
    struct pollfd readable = {pipeEnds[0], POLLIN, 0};
    char chunk[256];
    ssize_t got = 1;
    while (got > 0 && poll(&readable, 1, writerMilliseconds) == 1) {
        got = read(pipeEnds[0], chunk, sizeof chunk);
        text.append(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(pipeEnds[0]);
    if (got != 0)
        kill(writer, SIGKILL); /* still writing after the bound */
    waitpid(writer, &status, 0);
    return text;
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
