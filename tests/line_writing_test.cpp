/*
 * The tool's lines against a standard output that takes part of a line at
 * a time, as a socket or terminal with little room does when a signal ends
 * the wait for more, whose writes are interrupted, refused for want of room
 * (opened non-blocking) or fail: every line goes out whole and in order,
 * and a failed write refuses the output for good. And against one that is
 * slow or takes nothing: all the lines share one second, whose end ends
 * the write wherever it stands. The writes are the writer's.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "cli/output.h"
#include "writer_child.h"

/*
 * What the next writes to standard output meet, planned before the lines
 * begin (the writer, a copy of this process, has the plan as it stood):
 * interruptedWrites fail at once with EINTR, unavailableWrites with EAGAIN,
 * failedWrites with EIO, emptyWrites take nothing (return 0), and every
 * later write takes at most takenPerWrite bytes (0: all it is given).
 */
static int interruptedWrites = 0;
static int unavailableWrites = 0;
static int failedWrites = 0;
static int emptyWrites = 0;
static std::size_t takenPerWrite = 0;
/* Each write waits this long before it takes anything, as a slow reader makes it. */
static long writeDelayNs = 0;

/* The C library's write, interposed for this program to play what is planned. */
extern "C" ssize_t write(int fd, const void *buffer, std::size_t count)
{
    const struct timespec delay = {0, writeDelayNs};
    if (fd == STDOUT_FILENO && writeDelayNs > 0 && nanosleep(&delay, nullptr) != 0)
        return -1; /* EINTR: the alarm rang while it waited */
    if (fd == STDOUT_FILENO && interruptedWrites > 0) {
        interruptedWrites--;
        errno = EINTR;
        return -1;
    }
    if (fd == STDOUT_FILENO && unavailableWrites > 0) {
        unavailableWrites--;
        errno = EAGAIN;
        return -1;
    }
    if (fd == STDOUT_FILENO && failedWrites > 0) {
        failedWrites--;
        errno = EIO;
        return -1;
    }
    if (fd == STDOUT_FILENO && emptyWrites > 0) {
        emptyWrites--;
        return 0;
    }
    if (fd == STDOUT_FILENO && takenPerWrite > 0 && count > takenPerWrite)
        count = takenPerWrite;
    return syscall(SYS_write, fd, buffer, count);
}

/*
 * The interval timer read in ticks of 10 ms, rounded up, as Linux 2.4 reads
 * it (HZ 100): a writer that ends within the tick it began in finds its
 * whole budget left, a second of it.
 */
static bool timerInTicks = false;

extern "C" int getitimer(int which, struct itimerval *value)
{
    const long tickMicroseconds = 10000;
    const long microsecondsPerSecond = 1000000;
    const int got = static_cast<int>(syscall(SYS_getitimer, which, value));
    if (got != 0 || !timerInTicks)
        return got;
    long left = value->it_value.tv_sec * microsecondsPerSecond + value->it_value.tv_usec;
    left = (left + tickMicroseconds - 1) / tickMicroseconds * tickMicroseconds;
    value->it_value.tv_sec = left / microsecondsPerSecond;
    value->it_value.tv_usec = left % microsecondsPerSecond;
    return 0;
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
    long delayNs = 0;
    int pauseMs = 0; /* between the first line and the next, as a platform call takes */
    int unavailable = 0;
    int empty = 0;
    bool inTicks = false;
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
    /* Full, and opened non-blocking: the writer waits for room. */
    {"NoRoomYet", 0, 0, 0, allLines(), false, 0, 0, 3},
    /* A second after the first line, the rest is dropped. */
    {"FullOutputIsCutOff", 0, 0, 0, "", true},
    /* One second for all the lines, not one for each: the first call's, then the second's. */
    {"SlowOutputSharesOneSecond", 0, 0, 0, lines[0], false, 600000000},
    /* Only the writes spend the second: a second between lines costs none of it. */
    {"TimeBetweenLinesIsNotCounted", 0, 0, 0, allLines(), false, 400000000, 1000},
    /* A write that takes nothing is no progress: standard output has refused it. */
    {"WriteThatTakesNothingRefusesTheOutput", 0, 0, 0, "", false, 0, 0, 0, 1},
    /* A fast writer on a timer read in ticks finds its second left, and spends none of it. */
    {"TimerReadInTicks", 0, 0, 0, allLines(), false, 0, 0, 0, 0, true},
};

/*
 * The lines as a restore writes them: the first before the first platform
 * call, the others before the second.
 */
std::string writeTheLines(const WritingCase &row)
{
    prepareOutput();
    interruptedWrites = row.interrupted;
    unavailableWrites = row.unavailable;
    failedWrites = row.failed;
    emptyWrites = row.empty;
    timerInTicks = row.inTicks;
    takenPerWrite = row.takenPerWrite;
    writeDelayNs = row.delayNs;
    for (const std::string &line : lines) {
        queueOutput(line.data(), line.size());
        if (&line == &lines.front()) {
            sendOutput();
            usleep(static_cast<useconds_t>(row.pauseMs) * 1000);
        }
    }
    sendOutput();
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

/*
 * Many short writes, each by a writer of its own, each taking 3.5 ms: all
 * of them share the second, so at most 285 of the 400 lines go out, and
 * what each writer used counts to the microsecond.
 */
TEST(LineWritingManyWriters, ShareTheSecondToTheMicrosecond)
{
    const int lineCount = 400;
    const long delayNs = 3500000;
    const WriterRun run = runWriter(
        [] {
            prepareOutput();
            writeDelayNs = delayNs;
            for (int i = 0; i < lineCount; i++) {
                queueOutput(lines[0].data(), lines[0].size());
                sendOutput();
            }
            return "";
        },
        false, 0);
    std::size_t out = 0;
    for (std::size_t at = run.written.find(lines[0]); at != std::string::npos;
         at = run.written.find(lines[0], at + 1))
        out++;
    EXPECT_GT(out, 0U) << "no line went out";
    EXPECT_LE(out, 1000000000U / delayNs) << "lines out of " << lineCount;
}

/*
 * The queue holds what it is given: a text that fills what is left sends
 * what stands first, one longer than the queue itself is cut to it (no
 * line of the tool's is), and nothing is written past its end.
 */
TEST(LineQueue, TakesATextThatFillsItAndCutsOneLongerThanIt)
{
    const std::size_t queueBytes = 256;
    const std::string first(100, 'a');
    const std::string filling(queueBytes - first.size() + 1, 'b');
    const std::string longer(queueBytes + 44, 'c');
    const WriterRun run = runWriter(
        [&] {
            prepareOutput();
            queueOutput(first.data(), first.size());
            queueOutput(filling.data(), filling.size());
            queueOutput(longer.data(), longer.size());
            sendOutput();
            return "";
        },
        false, 0);
    EXPECT_EQ(run.written, first + filling + longer.substr(0, queueBytes));
}

} // namespace
