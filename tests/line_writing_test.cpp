/*
 * writeOutput against a standard output that takes part of a line at a time,
 * as a socket or terminal with little room does when a signal ends the wait
 * for more, or whose writes are interrupted or fail: every line goes out
 * whole and in order, and a failed write refuses the output for good. And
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
#include "writer_child.h"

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

struct WritingCase {
    const char *name;
    int interrupted;
    int failed;
    std::size_t takenPerWrite;
    std::string expected; /* after what filled standard output, if it was filled */
    bool filled = false;  /* standard output is a pipe filled to the brim, never read */
    bool ringFirst = false;
    long delayNs = 0;
    int pauseMs = 0; /* between the first line and the next, as a platform call takes */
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
    /* An error refuses standard output: the later lines are dropped too. */
    {"FailedWriteRefusesTheOutput", 0, 1, 0, ""},
    /* A second after the first line, the rest is dropped. */
    {"FullOutputIsCutOff", 0, 0, 0, "", true},
    /* The alarm rings again until the write that missed the first ring is cut off. */
    {"RingJustBeforeAWrite", 0, 0, 0, "", true, true},
    /* One second for all the lines, not one for each. */
    {"SlowOutputSharesOneSecond", 0, 0, 0, lines[0], false, false, 600000000},
    /* Only the writes spend the second: a second between lines costs none of it. */
    {"TimeBetweenLinesIsNotCounted", 0, 0, 0, lines[0] + lines[1], false, false, 400000000, 1000},
};

/* The lines as the row plays them; the budget and the signal set-up are the child's own. */
std::string writeTheLines(const WritingCase &row)
{
    prepareOutput();
    interruptedWrites = row.interrupted;
    failedWrites = row.failed;
    takenPerWrite = row.takenPerWrite;
    ringBeforeWrite = row.ringFirst;
    writeDelayNs = row.delayNs;
    for (const std::string &line : lines) {
        writeOutput(line.data(), line.size());
        if (&line == &lines.front())
            usleep(static_cast<useconds_t>(row.pauseMs) * 1000);
    }
    return "";
}

class LineWriting : public ::testing::TestWithParam<WritingCase>
{
};

TEST_P(LineWriting, EveryLineArrivesWholeAndInOrder)
{
    const WritingCase &row = GetParam();
    /* A filled pipe is read once the writer has ended; the others at once. */
    const WriterRun run =
        runWriter([&row] { return writeTheLines(row); }, row.filled, row.filled ? -1 : 0);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "writer status " << run.status;
    EXPECT_EQ(run.written, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LineWriting, ::testing::ValuesIn(writingCases),
                         [](const ::testing::TestParamInfo<WritingCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
