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
 * NAPGLOW_SAVING_RUNS sets the runs of a row, four at a time: by default
 * 120, enough that a reader without the wait for a save to settle fails the
 * set every time; 800 for a longer soak.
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
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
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

/* Runs on the build tree's file system, or on one of whole-second times. */
class OnSavingFileSystem : public NapglowRun
{
  protected:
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

    /* The value a restore run applied, from its status and transcript; -1: none. */
    int valueOf(const Outcome &run, const std::string &transcript) const
    {
        if (run.status == 255 && transcript == asSeenHere(restoreFailed))
            return -1;
        if (transcript != asSeenHere(restoreMode(run.status)))
            return 1000 + run.status; /* not a whole transcript */
        return run.status;
    }

    bool mounted = false;
};

class NapglowWhileSaving : public OnSavingFileSystem,
                           public ::testing::WithParamInterface<SavingCase>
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
            seen[valueOf(run, readFile(launch.out))]++;
        }
        return seen;
    }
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
    return asked != nullptr ? std::atoi(asked) : 120;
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

/*
 * A saver that truncates the file, pauses, then writes it, as fopen("w")
 * and a later fwrite and fclose do: a restore that opens the file in the
 * pause waits for the write and applies its value, on both file systems.
 * Each cycle starts one restore and holds its open of the file (a fanotify
 * permission event, as root; skipped with the reason elsewhere, and
 * required under CI=true), truncates the file, lets the open through,
 * pauses, and writes the value the file did not hold before. A run whose
 * write came within writtenWithinSeconds of the truncation must apply that
 * value, however loaded the machine: napglow waits at least 0.1 s after
 * the truncation before it believes an empty file. These rows need no
 * machine to themselves.
 */
struct PauseCase {
    const char *name;
    int pauseMilliseconds;
    bool wholeSeconds;
    /* napglow's clock stands this far from the file's, when not 0 */
    long clockShiftSeconds = 0;
};

/*
 * With napglow's clock an hour behind, as on a phone whose clock was reset,
 * every change time stands ahead of it and dates nothing.
 */
const long clockBehind = -3600;

const PauseCase pauseCases[] = {
    {"Pause20ms", 20, false},
    {"Pause80ms", 80, false},
    {"WholeSecondsPause20ms", 20, true},
    {"WholeSecondsPause80ms", 80, true},
    {"ClockBehindPause80ms", 80, false, clockBehind},
    {"WholeSecondsClockBehindPause80ms", 80, true, clockBehind},
};

/* Cycles run until this many writes came in time, or the cycles run out. */
const int writesInTime = 8;
const int pauseCycles = 40;
const double writtenWithinSeconds = 0.095;
const int openSeenMilliseconds = 20000;

/* A descriptor closed when the test ends, however it ends: a held open is then let through. */
struct Closing {
    int fd;
    ~Closing()
    {
        if (fd >= 0)
            close(fd);
    }
};

class NapglowDuringASavesPause : public OnSavingFileSystem,
                                 public ::testing::WithParamInterface<PauseCase>
{
  protected:
    void SetUp() override
    {
        NapglowRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        clockShiftSeconds = GetParam().clockShiftSeconds;
        if (GetParam().wholeSeconds) {
            ASSERT_NO_FATAL_FAILURE(mountWholeSecondFileSystem());
            if (IsSkipped())
                return;
        }
        const char *reason = geteuid() != 0 ? "holding an open (fanotify) needs root" : nullptr;
        if (reason == nullptr &&
            (gate.fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) < 0)
            reason = "this machine gives no fanotify";
        if (reason != nullptr) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must run the pause rows: " << reason;
            GTEST_SKIP() << reason;
        }
    }

    /* Starts one restore in a process of its own, which exits with the value it applied + 1. */
    pid_t startRestore(const Launch &launch)
    {
        const pid_t run = fork();
        if (run == 0) {
            close(gate.fd);
            const Outcome outcome = runToFiles(command({"restore"}), launch);
            const int value = valueOf(outcome, readFile(launch.out));
            _exit(value >= -1 && value < 254 ? value + 1 : 255);
        }
        return run;
    }

    /* Waits for an open of the file, held until letThrough(); false after timeoutMs. */
    bool openHeld(int timeoutMs, struct fanotify_event_metadata *event) const
    {
        struct pollfd ready = {gate.fd, POLLIN, 0};
        return poll(&ready, 1, timeoutMs) == 1 &&
               read(gate.fd, event, sizeof *event) == static_cast<ssize_t>(sizeof *event) &&
               event->fd >= 0;
    }

    void letThrough(const struct fanotify_event_metadata &event) const
    {
        const struct fanotify_response allow = {event.fd, FAN_ALLOW};
        EXPECT_EQ(write(gate.fd, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        close(event.fd);
    }

    Closing gate = {-1};
};

TEST_P(NapglowDuringASavesPause, AppliesTheValueWrittenAfterThePause)
{
    const PauseCase &c = GetParam();
    const std::string key = "DiaplyTimeout = ";
    ASSERT_TRUE(writeFixture(file(key + std::to_string(heldValues[0]) + "\n"), settingsPath));
    /* The saver's one descriptor, opened before opens are held. */
    const Closing saver = {open(settingsPath.c_str(), O_WRONLY)};
    ASSERT_GE(saver.fd, 0);
    ASSERT_EQ(fanotify_mark(gate.fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, settingsPath.c_str()),
              0);
    int inTime = 0;
    int cycle = 0;
    for (; cycle < pauseCycles && inTime < writesInTime; cycle++) {
        const int value = heldValues[(cycle + 1) % 2];
        /* valgrind's report in a file of its own, not on standard error. */
        Launch launch = sharedLaunch();
        if (underMemcheck)
            launch.memcheckLog = root + "/io/memcheck";
        const pid_t run = startRestore(launch);
        ASSERT_GE(run, 0);
        struct fanotify_event_metadata event;
        const bool held = openHeld(openSeenMilliseconds, &event);
        struct timespec truncated;
        clock_gettime(CLOCK_MONOTONIC, &truncated);
        ASSERT_EQ(ftruncate(saver.fd, 0), 0);
        if (held)
            letThrough(event);
        const double pause = c.pauseMilliseconds / 1000.0 - secondsSince(truncated);
        if (pause > 0)
            usleep(static_cast<useconds_t>(pause * 1e6));
        const std::string text = key + std::to_string(value) + "\n";
        ASSERT_EQ(pwrite(saver.fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const double writtenAfter = secondsSince(truncated);
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        ASSERT_TRUE(held) << "napglow did not open the file within 20 s";
        ASSERT_TRUE(WIFEXITED(status));
        const int applied = WEXITSTATUS(status) - 1;
        /* Nothing there, a failed preload of the clock included. */
        EXPECT_EQ(readFile(launch.err), "") << "cycle " << cycle << ": on standard error";
        if (writtenAfter <= writtenWithinSeconds) {
            inTime++;
            EXPECT_EQ(applied, value)
                << "cycle " << cycle << ": written " << static_cast<int>(writtenAfter * 1e3)
                << " ms after the truncation";
        } else {
            EXPECT_TRUE(applied == value || applied == -1)
                << "cycle " << cycle << " applied " << applied;
        }
    }
    std::printf("%d of %d writes came within %.0f ms of their truncation\n", inTime, cycle,
                writtenWithinSeconds * 1e3);
    EXPECT_EQ(inTime, writesInTime) << "too few writes came in time for the row to mean something";
}

std::string pauseName(const ::testing::TestParamInfo<PauseCase> &info)
{
    return info.param.name;
}

void PrintTo(const PauseCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Saving, NapglowWhileSaving, ::testing::ValuesIn(savingCases), savingName);
INSTANTIATE_TEST_SUITE_P(SavePause, NapglowDuringASavesPause, ::testing::ValuesIn(pauseCases),
                         pauseName);

} // namespace e2e
