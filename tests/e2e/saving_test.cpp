/*
 * Another program saves the settings file again and again while restores
 * run: every value a run applies is one that a whole version of the file
 * held. The file is larger than a page and than the reader's window, with
 * its number across offset 4096 or 65536, so that a reader that joined two
 * versions would apply a number neither holds (12 and 34 make 14 or 32).
 * The saver saves in bursts and pauses, so that runs land inside writes
 * and runs get values. Each row runs on the build tree's file system and on
 * one that keeps whole-second times: an ext4 image with 128-byte inodes,
 * loop-mounted in a private mount namespace (as root; skipped with the
 * reason elsewhere, and required under CI=true).
 *
 * NAPGLOW_SAVING_RUNS sets the runs of a row (by default 800); they run four
 * at a time.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace e2e
{
namespace
{

enum SaveStyle {
    InPlace,              /* one pwrite over the whole file */
    TruncateThenOneWrite, /* opened with O_TRUNC, one write */
    TruncateThenPieces    /* opened with O_TRUNC, three writes */
};

struct SavingCase {
    const char *name;
    std::size_t split; /* the number's second digit stands here */
    SaveStyle style;
    bool wholeSeconds; /* on the file system of whole-second times */
};

const SavingCase savingCases[] = {
    {"InPlaceAcrossAPage", 4096, InPlace, false},
    {"InPlaceAcrossTheWindow", 65536, InPlace, false},
    {"TruncateOneWriteAcrossAPage", 4096, TruncateThenOneWrite, false},
    {"TruncateOneWriteAcrossTheWindow", 65536, TruncateThenOneWrite, false},
    {"TruncatePiecesAcrossAPage", 4096, TruncateThenPieces, false},
    {"TruncatePiecesAcrossTheWindow", 65536, TruncateThenPieces, false},
    {"WholeSecondsInPlaceAcrossAPage", 4096, InPlace, true},
    {"WholeSecondsInPlaceAcrossTheWindow", 65536, InPlace, true},
    {"WholeSecondsTruncateOneWriteAcrossAPage", 4096, TruncateThenOneWrite, true},
    {"WholeSecondsTruncateOneWriteAcrossTheWindow", 65536, TruncateThenOneWrite, true},
    {"WholeSecondsTruncatePiecesAcrossAPage", 4096, TruncateThenPieces, true},
    {"WholeSecondsTruncatePiecesAcrossTheWindow", 65536, TruncateThenPieces, true},
};

const int heldValues[] = {12, 34};
const std::size_t fileBytes = 600 * 1024;
const int parallelRuns = 4;
/* Bursts and pauses: a pause outlasts the time a reader waits for a file to settle. */
const double fineBurstSeconds = 0.4;
const double finePauseSeconds = 0.3;
const double wholeSecondBurstSeconds = 0.3;
const double wholeSecondPauseSeconds = 2;
/* A row means something only when this share of its runs got a value. */
const int minimumValuePercent = 20;

/* A version of the settings file, fileBytes long, whose number is 12 or 34. */
std::string version(std::size_t split, int number)
{
    const std::string key = "DiaplyTimeout = ";
    const std::size_t keyAt = split - key.size() - 1;
    std::string text(keyAt, 'x');
    for (std::size_t i = 63; i < keyAt; i += 64)
        text[i] = '\n';
    text[keyAt - 1] = '\n';
    text += key + std::to_string(number) + "\n";
    std::string rest(fileBytes - text.size(), 'y');
    for (std::size_t i = 63; i < rest.size(); i += 64)
        rest[i] = '\n';
    return text + rest;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool save(const std::string &path, const std::string &text, SaveStyle style)
{
    const int fd = open(path.c_str(), O_WRONLY | (style == InPlace ? 0 : O_TRUNC));
    if (fd < 0)
        return false;
    bool saved = false;
    if (style == InPlace) {
        saved = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    } else if (style == TruncateThenOneWrite) {
        saved = writeAll(fd, text.data(), text.size());
    } else {
        const std::size_t third = text.size() / 3;
        saved = writeAll(fd, text.data(), third) && writeAll(fd, text.data() + third, third) &&
                writeAll(fd, text.data() + 2 * third, text.size() - 2 * third);
    }
    return close(fd) == 0 && saved;
}

/* The saver: bursts of saves, the two versions in turn, and pauses; until killed. */
[[noreturn]] void runSaver(const std::string &path, const std::string versions[2], SaveStyle style,
                           double burst, double pause)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned i = 0;;) {
        for (const double end = secondsSince(start) + burst; secondsSince(start) < end; i++) {
            if (!save(path, versions[i % 2], style))
                _exit(1);
        }
        usleep(static_cast<useconds_t>(pause * 1e6));
    }
}

class NapglowWhileSaving : public NapglowRun, public ::testing::WithParamInterface<SavingCase>
{
  protected:
    void SetUp() override
    {
        NapglowRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (underMemcheck)
            GTEST_SKIP() << "hundreds of runs are too slow under valgrind";
        if (GetParam().wholeSeconds) {
            ASSERT_NO_FATAL_FAILURE(mountWholeSecondFileSystem());
        }
    }

    void TearDown() override
    {
        if (mounted)
            runsQuietly({"umount", root + settingsDir});
        NapglowRun::TearDown();
    }

    /*
     * Puts an ext4 image of 128-byte inodes, which keep whole seconds, at
     * the settings folder, in a mount namespace of this test's own.
     */
    void mountWholeSecondFileSystem()
    {
        const char *reason = geteuid() != 0 ? "mounting a file system needs root" : nullptr;
        if (reason == nullptr && (unshare(CLONE_NEWNS) != 0 ||
                                  mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            reason = "this machine gives no private mount namespace";
        const std::string image = root + "/whole-seconds.ext4";
        if (reason == nullptr && !makeImage(image))
            reason = "mkfs.ext4 cannot make an image here";
        if (reason == nullptr && !runsQuietly({"mount", "-o", "loop", image, root + settingsDir}))
            reason = "this machine cannot loop-mount an image";
        if (reason != nullptr) {
            ASSERT_EQ(std::getenv("CI"), nullptr)
                << "CI must run the whole-second rows: " << reason;
            GTEST_SKIP() << reason;
        }
        mounted = true;
        ASSERT_TRUE(writeFixture(file("x"), settingsPath));
        struct stat st;
        ASSERT_EQ(stat(settingsPath.c_str(), &st), 0);
        ASSERT_EQ(st.st_ctim.tv_nsec, 0) << "the image keeps times finer than seconds";
    }

    static bool makeImage(const std::string &image)
    {
        const std::string size = std::to_string(32 * MiB);
        return runsQuietly({"truncate", "-s", size, image}) &&
               runsQuietly({"mkfs.ext4", "-q", "-F", "-I", "128", image});
    }

    /* Runs restore runs times, one after another, and counts each run's value (-1: none). */
    std::map<int, int> restoreRuns(int loop, int runs)
    {
        std::map<int, int> seen;
        Launch launch;
        launch.out = launch.callLog = root + "/io/out-" + std::to_string(loop);
        launch.err = root + "/io/err-" + std::to_string(loop);
        for (int i = 0; i < runs; i++) {
            std::remove(launch.out.c_str());
            const Outcome run = runToFiles(command({"restore"}), launch);
            const std::string transcript = readFile(launch.out);
            int value = run.status;
            if (run.status == 255 && transcript == restoreFailed)
                value = -1;
            else if (transcript != restoreMode(run.status))
                value = 1000 + run.status; /* not a whole transcript */
            seen[value]++;
        }
        return seen;
    }

    bool mounted = false;
};

/* The counts of parallelRuns loops of restores, run in processes of their own. */
std::map<int, int> countInParallel(const std::function<std::map<int, int>(int)> &loop)
{
    std::map<int, int> total;
    int ends[2];
    if (pipe(ends) != 0)
        return total;
    std::vector<pid_t> loops;
    for (int k = 0; k < parallelRuns; k++) {
        loops.push_back(fork());
        if (loops.back() == 0) {
            close(ends[0]);
            std::ostringstream counts;
            for (const auto &valueRuns : loop(k))
                counts << valueRuns.first << " " << valueRuns.second << "\n";
            const std::string text = counts.str();
            _exit(write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                      ? 0
                      : 1);
        }
    }
    close(ends[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    close(ends[0]);
    for (const pid_t loop : loops)
        waitpid(loop, nullptr, 0);
    std::istringstream in(text);
    for (int value = 0, runs = 0; in >> value >> runs;)
        total[value] += runs;
    return total;
}

int runsOfARow()
{
    const char *asked = std::getenv("NAPGLOW_SAVING_RUNS");
    return asked != nullptr ? std::atoi(asked) : 800;
}

TEST_P(NapglowWhileSaving, AppliesOnlyValuesTheFileHeld)
{
    const SavingCase &c = GetParam();
    const std::string versions[2] = {version(c.split, heldValues[0]),
                                     version(c.split, heldValues[1])};
    ASSERT_TRUE(writeFixture(file(versions[0]), settingsPath));
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        runSaver(settingsPath, versions, c.style,
                 c.wholeSeconds ? wholeSecondBurstSeconds : fineBurstSeconds,
                 c.wholeSeconds ? wholeSecondPauseSeconds : finePauseSeconds);
    }
    const int runs = runsOfARow();
    const std::map<int, int> seen =
        countInParallel([this, runs](int loop) { return restoreRuns(loop, runs / parallelRuns); });
    kill(saver, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own";

    std::ostringstream counts;
    int total = 0;
    int withValue = 0;
    for (const auto &valueRuns : seen) {
        counts << " " << valueRuns.first << ": " << valueRuns.second;
        total += valueRuns.second;
        const bool held = valueRuns.first == heldValues[0] || valueRuns.first == heldValues[1];
        if (held)
            withValue += valueRuns.second;
        EXPECT_TRUE(held || valueRuns.first == -1)
            << valueRuns.second << " runs applied " << valueRuns.first
            << ", which no version held (1000 and more: a transcript not whole)";
    }
    EXPECT_EQ(total, runs / parallelRuns * parallelRuns) << "runs lost:" << counts.str();
    EXPECT_GE(withValue * 100, total * minimumValuePercent)
        << "too few runs got a value for the row to mean something:" << counts.str();
    RecordProperty("values", counts.str());
    std::printf("values over %d runs (-1: none):%s\n", total, counts.str().c_str());
}

std::string savingName(const ::testing::TestParamInfo<SavingCase> &info)
{
    return info.param.name;
}

void PrintTo(const SavingCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Saving, NapglowWhileSaving, ::testing::ValuesIn(savingCases), savingName);

} // namespace e2e
