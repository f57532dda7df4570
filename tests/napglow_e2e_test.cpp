/*
 * End-to-end: the built napglow, unmodified, run against fixture settings
 * files at the real absolute path. Nothing is created under / of the test
 * machine: each run gets a throwaway root holding the fixture at
 * root/ezx_user/..., and the launcher makes that root's tree the one napglow
 * sees:
 *   - a host napglow runs in a private mount namespace made by bubblewrap,
 *     with root/ezx_user bound over /ezx_user;
 *   - an ARM napglow (NAPGLOW_QEMU_SYSROOT set to the target's C library
 *     root) runs under qemu-arm -L root, which looks every absolute path up
 *     under root first; root/lib leads to the target's libraries.
 *
 * Standard output and the stand-in's record of platform calls go to one
 * file opened for appending, so the transcript shows each call among the
 * lines, in the order they happened.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char settingsDir[] = "/ezx_user/download/appwrite/setup";
const char settingsFile[] = "/ezx_system.cfg";
const std::size_t MiB = 1024 * 1024;

enum FixtureKind { NoFile, File, Directory, Symlink, Fifo, Socket };
enum Filler { NoFiller, ShortLines, OneLongLine, NulBytes, RandomBytes };

/*
 * What stands at the settings path: a file is its filler, then its text (or
 * its text first, then the filler), then a hole of holeBytes (a sparse file:
 * the hole reads as NUL bytes and takes no disk).
 */
struct Fixture {
    FixtureKind kind;
    std::string text; /* a symlink's target */
    Filler filler;
    std::size_t fillerBytes;
    off_t holeBytes = 0;
    bool textFirst = false;
};

const Fixture noFile = {NoFile, "", NoFiller, 0};
const Fixture directory = {Directory, "", NoFiller, 0};
const Fixture fifo = {Fifo, "", NoFiller, 0};
const Fixture unixSocket = {Socket, "", NoFiller, 0};
const off_t GiB = off_t(1) << 30;

Fixture sparseFile(const std::string &text, off_t holeBytes)
{
    return {File, text, NoFiller, 0, holeBytes};
}

Fixture file(const std::string &text)
{
    return {File, text, NoFiller, 0};
}

Fixture filledFile(Filler filler, std::size_t bytes, const std::string &text)
{
    return {File, text, filler, bytes};
}

Fixture fileThenFiller(const std::string &text, Filler filler, std::size_t bytes)
{
    return {File, text, filler, bytes, 0, true};
}

Fixture symlinkTo(const std::string &target)
{
    return {Symlink, target, NoFiller, 0};
}

/*
 * Where napglow's standard output goes. Into a file shared with the record
 * of platform calls, normally; the others are outputs that fail or are
 * missing, and for them the record goes to a file of its own and says what
 * descriptor 1 was at each call.
 */
enum Output {
    SharedWithCalls,
    PipeWithoutReader,
    StalledPipe,
    ContestedPipe, /* full; another writer takes each page that its slow reader frees */
    SlowSocket,    /* full, with the smallest send buffer, drained every 0.9 s */
    ShutSocket,    /* shut for writing: a write raises SIGPIPE */
    Closed,
    InputAndOutputClosed,
    AllClosed,
    ClosedWithoutDevNull, /* in a namespace whose /dev has no null */
    DevFull,
    PastFileSizeLimit
};

struct EndToEndCase {
    const char *name;
    std::vector<std::string> args;
    Fixture settings;
    std::string transcript; /* the calls alone, for an output of its own */
    int exitStatus;         /* as the parent sees it: the low 8 bits */
    Output output = SharedWithCalls;
    unsigned long addressLimit = 0;     /* RLIMIT_AS for napglow, when not 0 */
    bool boundedLikeASmallFile = false; /* peak resident size as for an 8 KiB file */
    double maxSeconds = 0;  /* a bound on the run's time beyond an 8 KiB run's, when not 0 */
    double stopSeconds = 0; /* napglow is stopped this long once it waits on output, when not 0 */
};

const std::string banner =
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";
const std::string usage = "napglow timeout\n" + banner;
const std::string restoreFailed =
    "Restore mode, readed value -1\nRead config file error, do nothing!\n";

/* The stand-in's record of a call; note is what it adds, such as " stdout=pipe". */
std::string platformCall(int timeout, const std::string &note = "")
{
    return "PM_setupLcdSleepTime(" + std::to_string(timeout) + ")" + note + "\n";
}

std::string settingUp(int timeout)
{
    return "Setting up LcdSleepTime to " + std::to_string(timeout) + " ...\n" + banner +
           platformCall(timeout);
}

std::string paramMode(int timeout)
{
    return "Setup param mode, readed value " + std::to_string(timeout) + "\n" + settingUp(timeout);
}

std::string restoreMode(int timeout)
{
    return "Restore mode, readed value " + std::to_string(timeout) + "\n" + platformCall(timeout) +
           settingUp(timeout);
}

/* A call's record when the stand-in also names what descriptor 1 is. */
std::string callWithStdout(int timeout, const std::string &stdoutKind)
{
    return platformCall(timeout, " stdout=" + stdoutKind);
}

std::string restoreCalls(int timeout, const std::string &stdoutKind)
{
    return callWithStdout(timeout, stdoutKind) + callWithStdout(timeout, stdoutKind);
}

const std::string key30 = "DiaplyTimeout = 30\n";
/* A second for all of the output, and some for the machine. */
const double outputSeconds = 1.5;
/*
 * A stopped run is stopped this long once it waits on its output; once
 * continued, the budget it spent while stopped ends it within a moment.
 */
const double stoppedSeconds = 3;
const double afterContinue = 0.3;
/*
 * A little above the address space that a run on an 8 KiB file needs (the
 * launcher's own, bubblewrap's, is 4 MiB), far below the files' sizes.
 */
const unsigned long smallAddressSpace = 8 * MiB;
const Fixture stored30 = file("[display]\n" + key30);

const EndToEndCase endToEndCases[] = {
    {"NoArgument", {}, stored30, usage, 254},
    {"TwoArguments", {"30", "40"}, stored30, usage, 254},
    {"RestoreAndMore", {"restore", "now"}, stored30, usage, 254},
    {"Number", {"30"}, file("DiaplyTimeout = 77\n"), paramMode(30), 30},
    {"MinusOneIsApplied", {"-1"}, noFile, paramMode(-1), 255},
    {"ZeroIsApplied", {"0"}, noFile, paramMode(0), 0},
    {"LowEightBitsReachTheParent", {"300"}, noFile, paramMode(300), 44},
    {"LeadingBlanksAndLetters", {"  45abc"}, noFile, paramMode(45), 45},
    {"EmptyArgument", {""}, stored30, paramMode(0), 0},
    {"RestoreInOtherCase", {"Restore"}, stored30, paramMode(0), 0},
    {"RestoreWithBlank", {"restore "}, stored30, paramMode(0), 0},
    {"RestoreWithLetter", {"restorex"}, stored30, paramMode(0), 0},
    {"OptionIsANumberToo", {"--help"}, stored30, paramMode(0), 0},
    {"OutOfRangeSaturates", {"99999999999"}, noFile, paramMode(2147483647), 255},
    {"Restore", {"restore"}, stored30, restoreMode(30), 30},
    {"RestoreCarriageReturns",
     {"restore"},
     file("a\r\nDiaplyTimeout = 30\r\n"),
     restoreMode(30),
     30},
    {"RestoreFirstOfTwo",
     {"restore"},
     file("DiaplyTimeout = 5\nDiaplyTimeout = 6\n"),
     restoreMode(5),
     5},
    {"RestoreNegative", {"restore"}, file("DiaplyTimeout = -5\n"), restoreMode(-5), 251},
    {"RestoreLowEightBits", {"restore"}, file("DiaplyTimeout = 300\n"), restoreMode(300), 44},
    {"RestoreNotANumber", {"restore"}, file("DiaplyTimeout = off\n"), restoreMode(0), 0},
    {"RestoreNoFile", {"restore"}, noFile, restoreFailed, 255},
    {"RestoreEmptyFile", {"restore"}, file(""), restoreFailed, 255},
    {"RestoreNoKey", {"restore"}, file("DiaplyTimeout=30\n"), restoreFailed, 255},
    {"RestoreKeyWithoutValue", {"restore"}, file("DiaplyTimeout = \n"), restoreFailed, 255},
    {"RestoreStoredMinusOne", {"restore"}, file("DiaplyTimeout = -1\n"), restoreFailed, 255},
    /* Hostile settings files: each ends with a defined result. */
    /* Memory is the same for any file: what the reader holds is one window. */
    {"Restore64MiBKeyOnLastLine",
     {"restore"},
     filledFile(ShortLines, 64 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"Restore256MiBKeyFirst",
     {"restore"},
     fileThenFiller(key30, ShortLines, 256 * MiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"Restore64MiBKeyOnLastLineUnderMemoryLimit",
     {"restore"},
     filledFile(ShortLines, 64 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    {"Restore256MiBKeyFirstUnderMemoryLimit",
     {"restore"},
     fileThenFiller(key30, ShortLines, 256 * MiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    {"RestoreAfterA1MiBLine",
     {"restore"},
     filledFile(OneLongLine, MiB, key30),
     restoreMode(30),
     30},
    {"RestoreNulBytesBeforeKey",
     {"restore"},
     filledFile(NulBytes, 4096, key30),
     restoreFailed,
     255},
    {"RestoreRandomBytes", {"restore"}, filledFile(RandomBytes, MiB, ""), restoreFailed, 255},
    {"RestoreKeyLineOf10000Bytes",
     {"restore"},
     file("DiaplyTimeout = 42;" + std::string(9981, '#')),
     restoreMode(42),
     42},
    {"RestoreDirectory", {"restore"}, directory, restoreFailed, 255},
    {"RestoreDanglingSymlink",
     {"restore"},
     symlinkTo("/nonexistent/ezx_system.cfg"),
     restoreFailed,
     255},
    /* Nothing at the path but a regular file is read, and nothing is waited for. */
    {"RestoreFifoWithoutWriter", {"restore"}, fifo, restoreFailed, 255},
    {"RestoreSymlinkToDevZero", {"restore"}, symlinkTo("/dev/zero"), restoreFailed, 255},
    {"RestoreSymlinkToATerminal", {"restore"}, symlinkTo("/dev/ptmx"), restoreFailed, 255},
    {"RestoreUnixSocket", {"restore"}, unixSocket, restoreFailed, 255},
    {"RestoreSymlinkLoop", {"restore"}, symlinkTo("ezx_system.cfg"), restoreFailed, 255},
    /* Holes read as NUL bytes, and the first NUL ends the text. */
    {"RestoreHoleOnly",
     {"restore"},
     sparseFile("", 4 * GiB),
     restoreFailed,
     255,
     SharedWithCalls,
     0,
     true},
    {"RestoreKeyThenAHoleOf1GiB",
     {"restore"},
     sparseFile(key30, GiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    /* Past 4 GiB by 10 bytes: a size cut to 32 bits would be 10. */
    {"RestoreKeyThenAHoleTo4GiBAnd10Bytes",
     {"restore"},
     sparseFile(key30, 4 * GiB + 10 - static_cast<off_t>(key30.size())),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"RestoreKeyThenAHoleOf3GiB",
     {"restore"},
     sparseFile("DiaplyTimeout = 31", 3 * GiB),
     restoreMode(31),
     31},
    {"RestoreKeyThenAHoleUnderMemoryLimit",
     {"restore"},
     sparseFile(key30, GiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    /* A value that is blank, or a number cut by the value buffer, is no value. */
    {"RestoreNothingAfterKeyCrLf", {"restore"}, file("DiaplyTimeout = \r\n"), restoreFailed, 255},
    {"RestoreBlanksOnly", {"restore"}, file("DiaplyTimeout =  \t \n"), restoreFailed, 255},
    {"RestoreNumberRunsIntoTheCut",
     {"restore"},
     file("DiaplyTimeout = " + std::string(97, ' ') + "300\n"),
     restoreFailed,
     255},
    {"RestoreNinetyNineBytesAreNotCut",
     {"restore"},
     file("DiaplyTimeout = " + std::string(97, '0') + "17\n"),
     restoreMode(17),
     17},
    /* sysfs reports 4096 bytes for this file and yields a few. */
    {"RestoreShorterThanItsSize",
     {"restore"},
     symlinkTo("/sys/devices/system/cpu/online"),
     restoreFailed,
     255},
    {"RestoreLargerThanMemoryLimit",
     {"restore"},
     filledFile(ShortLines, 96 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    /* Standard output that fails never keeps a call from being made. */
    {"OutputPipeWithoutReader", {"30"}, noFile, callWithStdout(30, "pipe"), 30, PipeWithoutReader},
    {"RestoreOutputPipeWithoutReader",
     {"restore"},
     stored30,
     restoreCalls(30, "pipe"),
     30,
     PipeWithoutReader},
    {"OutputClosed", {"30"}, noFile, callWithStdout(30, "/dev/null"), 30, Closed},
    {"RestoreOutputClosed", {"restore"}, stored30, restoreCalls(30, "/dev/null"), 30, Closed},
    {"RestoreOutputClosedNoValue", {"restore"}, noFile, "", 255, Closed},
    {"OutputFull", {"-1"}, noFile, callWithStdout(-1, "/dev/full"), 255, DevFull},
    {"RestoreOutputFull", {"restore"}, stored30, restoreCalls(30, "/dev/full"), 30, DevFull},
    {"OutputPastFileSizeLimit",
     {"300"},
     noFile,
     callWithStdout(300, "file"),
     44,
     PastFileSizeLimit},
    {"RestoreOutputPastFileSizeLimit",
     {"restore"},
     stored30,
     restoreCalls(30, "file"),
     30,
     PastFileSizeLimit},
    {"UsageOutputPipeWithoutReader", {}, stored30, "", 254, PipeWithoutReader},
    {"OutputShutSocket", {"30"}, noFile, callWithStdout(30, "socket"), 30, ShutSocket},
    {"RestoreOutputShutSocket", {"restore"}, stored30, restoreCalls(30, "socket"), 30, ShutSocket},
    {"RestoreInputAndOutputClosed",
     {"restore"},
     stored30,
     restoreCalls(30, "/dev/null"),
     30,
     InputAndOutputClosed},
    {"RestoreAllClosed", {"restore"}, stored30, restoreCalls(30, "/dev/null"), 30, AllClosed},
    /* Without /dev/null, the root folder stands in: it takes no line. */
    {"RestoreOutputClosedWithoutDevNull",
     {"restore"},
     stored30,
     restoreCalls(30, "/"),
     30,
     ClosedWithoutDevNull},
};

/*
 * One second for all of the output, however slowly standard output takes it.
 * These rows bound the run's time, so they run with the machine to
 * themselves.
 */
const EndToEndCase timedCases[] = {
    {"RestoreOutputStalledPipe",
     {"restore"},
     stored30,
     restoreCalls(30, "pipe"),
     30,
     StalledPipe,
     0,
     false,
     outputSeconds},
    {"RestoreOutputSlowSocket",
     {"restore"},
     stored30,
     restoreCalls(30, "socket"),
     30,
     SlowSocket,
     0,
     false,
     outputSeconds},
    /* A write that blocks after standard output looked ready is cut off too. */
    {"RestoreOutputContestedPipe",
     {"restore"},
     stored30,
     restoreCalls(30, "pipe"),
     30,
     ContestedPipe,
     0,
     false,
     outputSeconds},
    /* The second is real time: a stop while waiting spends it. */
    {"RestoreStoppedWhileOutputWaits",
     {"restore"},
     stored30,
     restoreCalls(30, "pipe"),
     30,
     StalledPipe,
     0,
     false,
     0,
     stoppedSeconds},
};

/* The output file is filled to the file size limit before the run. */
const std::size_t fileSizeLimit = 64 * 1024;

std::string directoryOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

/* Writes filler of the given kind, exactly bytes long, a MiB at a time. */
void writeFiller(std::ofstream &out, Filler filler, std::size_t bytes)
{
    std::string chunk;
    unsigned long random = 12345;
    for (std::size_t at = 0; at < bytes && filler != NoFiller; at++) {
        switch (filler) {
        case NoFiller:
            break;
        case ShortLines:
            chunk += at % 64 == 63 ? '\n' : 'x';
            break;
        case OneLongLine:
            chunk += at + 1 == bytes ? '\n' : 'x';
            break;
        case NulBytes:
            chunk += '\0';
            break;
        case RandomBytes:
            random = random * 1103515245 + 12345;
            chunk += static_cast<char>(random >> 16);
            break;
        }
        if (chunk.size() == MiB || at + 1 == bytes) {
            out << chunk;
            chunk.clear();
        }
    }
}

/*
 * A UNIX socket bound at path, closed again: the socket file stays. A socket
 * address holds at most 107 bytes of path, so it is bound by its name alone,
 * from its folder, and a checkout of any depth will do.
 */
bool makeSocket(const std::string &path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    const int here = open(".", O_RDONLY | O_DIRECTORY);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = here >= 0 && fd >= 0 && chdir(directoryOf(path).c_str()) == 0 &&
                 bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    if (here >= 0) {
        bound = fchdir(here) == 0 && bound;
        close(here);
    }
    return bound;
}

bool writeFixture(const Fixture &fixture, const std::string &path)
{
    switch (fixture.kind) {
    case NoFile:
        return true;
    case Directory:
        return mkdir(path.c_str(), 0700) == 0;
    case Symlink:
        return symlink(fixture.text.c_str(), path.c_str()) == 0;
    case Fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Socket:
        return makeSocket(path);
    case File:
        break;
    }
    {
        std::ofstream out(path, std::ios::binary);
        if (fixture.textFirst)
            out << fixture.text;
        writeFiller(out, fixture.filler, fixture.fillerBytes);
        if (!fixture.textFirst)
            out << fixture.text;
        if (!out.flush())
            return false;
    }
    struct stat written;
    return fixture.holeBytes == 0 ||
           (stat(path.c_str(), &written) == 0 &&
            truncate(path.c_str(), written.st_size + fixture.holeBytes) == 0);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (!text.empty() && text.back() != '\n')
        lines.push_back("<no final line feed>");
    return lines;
}

/* How napglow is started, beyond its command line. */
struct Launch {
    std::string out; /* standard output, when it goes to a file */
    std::string err;
    std::string callLog;
    std::string memcheckLog; /* opened as memcheckLogFd, when not empty */
    Output output = SharedWithCalls;
    unsigned long addressLimit = 0; /* RLIMIT_AS, when not 0 */
    double stopFor = 0; /* seconds the run is stopped once it waits on its output, when not 0 */
};

/* What a run came to. */
struct Outcome {
    int status;      /* exit status, 1000 + the signal that ended it, or timedOut */
    long peakRssKiB; /* the largest resident size among the processes of the run */
    double seconds;  /* wall time from start to end */
    double secondsAfterContinue = -1; /* from the end of a stop to the end, when stopped */
};

const int timedOut = 2000;
/* valgrind writes to a descriptor it is given, so that it opens no file of
 * its own that could take descriptor 1 when standard output is closed. */
const int memcheckLogFd = 3;
/* Far beyond any case's need, even under valgrind; a run that takes longer hangs. */
const int runSeconds = 60;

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
    const std::string chunk(64, 'x');
    while (slow && send(ends[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0)
        continue;
    if ((slow && errno != EAGAIN) || (!slow && shutdown(ends[0], SHUT_WR) != 0))
        return -1;
    const pid_t peer = fork();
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
    const std::string chunk(page, 'x');
    while (write(ends[1], chunk.data(), chunk.size()) > 0)
        continue;
    if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0)
        return -1;
    const pid_t reader = fork();
    if (reader == 0) {
        close(ends[1]);
        char taken[page];
        do
            usleep(500 * 1000);
        while (read(ends[0], taken, sizeof taken) > 0);
        _exit(0);
    }
    const pid_t writer = reader < 0 ? -1 : fork();
    if (writer == 0) {
        close(ends[0]);
        const std::string flood(16 * page, 'y');
        _exit(write(ends[1], flood.data(), flood.size()) > 0 ? 0 : 1);
    }
    close(ends[0]);
    return writer < 0 ? -1 : ends[1];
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
    case StalledPipe: {
        /* A full pipe whose reader, standard input, never reads. */
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[0], 0) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
            return false;
        const std::string chunk(4096, 'x');
        while (write(ends[1], chunk.data(), chunk.size()) > 0)
            continue;
        if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0)
            return false;
        fd = ends[1];
        break;
    }
    case ContestedPipe:
        fd = contestedPipe();
        break;
    case DevFull:
        fd = open("/dev/full", O_WRONLY);
        break;
    case SlowSocket:
    case ShutSocket:
        fd = socketWithPeer(launch.output == SlowSocket);
        break;
    case Closed:
    case ClosedWithoutDevNull:
        return close(1) == 0 || errno == EBADF;
    case InputAndOutputClosed:
        return close(0) == 0 && close(1) == 0;
    case AllClosed:
        return close(0) == 0 && close(1) == 0 && close(2) == 0;
    }
    return fd >= 0 && dup2(fd, 1) == 1;
}

/* The first line of a file in /proc, or "". */
std::string procLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/*
 * Whether the process that runs the tool in the run whose group is group
 * (napglow itself, qemu-arm or valgrind: not bubblewrap, and not a helper
 * forked by this program) is in a system call that waits on its output: a
 * write, or a wait for one.
 */
bool waitsOnOutput(pid_t group)
{
    static const std::string self = procLine("/proc/self/comm");
    const long waits[] = {SYS_write, SYS_poll, SYS_ppoll, SYS_select, SYS_pselect6};
    DIR *proc = opendir("/proc");
    bool waiting = false;
    for (struct dirent *entry = proc != nullptr ? readdir(proc) : nullptr;
         entry != nullptr && !waiting; entry = readdir(proc)) {
        const std::string dir = std::string("/proc/") + entry->d_name;
        const std::string stat = procLine(dir + "/stat");
        const std::size_t commEnd = stat.rfind(')');
        const std::size_t commStart = stat.find('(');
        if (commEnd == std::string::npos || commStart == std::string::npos)
            continue;
        const std::string comm = stat.substr(commStart + 1, commEnd - commStart - 1);
        std::istringstream fields(stat.substr(commEnd + 1));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup != group || comm == "bwrap" || comm == self)
            continue;
        long call = -1;
        std::istringstream(procLine(dir + "/syscall")) >> call;
        waiting = std::find(std::begin(waits), std::end(waits), call) != std::end(waits);
    }
    if (proc != nullptr)
        closedir(proc);
    return waiting;
}

double secondsSince(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

/*
 * Runs argv in a process group of its own, with stdin from /dev/null,
 * stdout as the launch says and stderr to err, no other open file; stops
 * and continues the group when the launch says. A run that has not ended
 * after runSeconds is killed, group and all; so is whatever is left of its
 * group when it ends.
 */
Outcome runToFiles(const std::vector<std::string> &argv, const Launch &launch)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int inFd = open("/dev/null", O_RDONLY);
        const int errFd = open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(errFd, 2) < 0)
            _exit(125);
        if (!redirectOutput(launch))
            _exit(125);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (!launch.memcheckLog.empty()) {
            const int logFd = open(launch.memcheckLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd < 0 || dup2(logFd, memcheckLogFd) != memcheckLogFd)
                _exit(125);
            if (logFd != memcheckLogFd)
                close(logFd);
        }
        const struct rlimit addressLimit = {launch.addressLimit, launch.addressLimit};
        if (launch.addressLimit != 0 && setrlimit(RLIMIT_AS, &addressLimit) != 0)
            _exit(125);
        const struct rlimit sizeLimit = {fileSizeLimit, fileSizeLimit};
        if (launch.output == PastFileSizeLimit && setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0)
            _exit(125);
        setenv("EZXPM_LOG", launch.callLog.c_str(), 1);
        if (launch.output != SharedWithCalls)
            setenv("EZXPM_LOG_STDOUT", "1", 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0)
        return {-1, 0, 0};
    int status = 0;
    struct rusage usage = {};
    double stoppedAt = -1;
    double continuedAt = -1;
    for (int waited = 0;; waited++) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        const double now = secondsSince(start);
        if (launch.stopFor > 0 && stoppedAt < 0 && waitsOnOutput(pid) && kill(-pid, SIGSTOP) == 0)
            stoppedAt = now;
        if (stoppedAt >= 0 && continuedAt < 0 && now >= stoppedAt + launch.stopFor &&
            kill(-pid, SIGCONT) == 0)
            continuedAt = now;
        if (ended < 0)
            return {-1, 0, 0};
        if (waited == runSeconds * 100) {
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return {timedOut, usage.ru_maxrss, secondsSince(start)};
        }
        usleep(10 * 1000);
    }
    const double seconds = secondsSince(start);
    kill(-pid, SIGKILL); /* the helpers of its standard output, if any are left */
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), usage.ru_maxrss,
            seconds, continuedAt < 0 ? -1 : seconds - continuedAt};
}

/*
 * bubblewrap: system directories, /proc and /sys as they are, read-only where
 * they can be, a /dev of the usual devices (or an empty one), an empty /tmp,
 * and the fixture over /ezx_user.
 */
std::vector<std::string> inMountNamespace(const std::string &root, const std::string &tool,
                                          bool devNull)
{
    const std::string io = root + "/io";
    const std::string bin = directoryOf(tool);
    const char *const systemDirs[] = {"/usr", "/bin", "/lib", "/lib64", "/lib32", "/sys"};
    std::vector<std::string> argv = {"bwrap", "--die-with-parent"};
    argv.insert(argv.end(), {"--proc", "/proc", devNull ? "--dev" : "--tmpfs", "/dev"});
    argv.insert(argv.end(), {"--tmpfs", "/tmp"});
    for (const char *dir : systemDirs)
        argv.insert(argv.end(), {"--ro-bind-try", dir, dir});
    argv.insert(argv.end(), {"--ro-bind", bin, bin, "--setenv", "LD_LIBRARY_PATH", bin});
    argv.insert(argv.end(), {"--bind", io, io});
    argv.insert(argv.end(), {"--ro-bind", root + "/ezx_user", "/ezx_user"});
    return argv;
}

/*
 * The phones' own processor, Intel XScale (ARMv5TE): qemu's default has every
 * later instruction set, so a binary that needed one would pass there.
 */
const char phoneCpu[] = "pxa270";

std::vector<std::string> underQemu(const std::string &root, const std::string &tool)
{
    return {"qemu-arm", "-cpu", phoneCpu, "-L", root, "-E", "LD_LIBRARY_PATH=" + directoryOf(tool)};
}

/* valgrind's memcheck: any error or leak changes the exit status to 99. */
std::vector<std::string> memcheck()
{
    return {"valgrind",
            "-q",
            "--log-fd=" + std::to_string(memcheckLogFd),
            "--error-exitcode=99",
            "--leak-check=full",
            "--errors-for-leak-kinds=all",
            "--track-fds=yes"};
}

/* Files that memcheck saw open at exit and that napglow itself opened. */
std::vector<std::string> leakedFiles(const std::string &log)
{
    std::vector<std::string> leaked;
    const std::vector<std::string> lines = linesOf(log);
    for (std::size_t i = 0; i < lines.size(); i++) {
        const bool open = lines[i].find("Open file descriptor") != std::string::npos;
        if (open && (i + 1 == lines.size() ||
                     lines[i + 1].find("<inherited from parent>") == std::string::npos))
            leaked.push_back(lines[i]);
    }
    return leaked;
}

/* Whether argv, run with its output thrown away, succeeds. */
bool runsQuietly(const std::vector<std::string> &argv)
{
    Launch quiet;
    quiet.out = quiet.err = "/dev/null";
    return runToFiles(argv, quiet).status == 0;
}

bool makeDirectories(const std::string &path)
{
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void PrintTo(const EndToEndCase &c, std::ostream *os)
{
    *os << c.name;
}

/*
 * Starts the napglow under test in a throwaway root of its own. The
 * environment says what is under test and how it is started:
 *   NAPGLOW_BINARY        the napglow to run (required)
 *   NAPGLOW_QEMU_SYSROOT  an ARM napglow: run it under qemu-arm with the
 *                         target's C library from here
 *   NAPGLOW_MEMCHECK      run napglow under valgrind's memcheck
 *   NAPGLOW_SANITIZED     napglow is built with AddressSanitizer
 */
class NapglowRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *binary = std::getenv("NAPGLOW_BINARY");
        ASSERT_NE(binary, nullptr) << "NAPGLOW_BINARY names the napglow under test";
        tool = binary;
        sysroot = std::getenv("NAPGLOW_QEMU_SYSROOT");
        underMemcheck = std::getenv("NAPGLOW_MEMCHECK") != nullptr;
        sanitized = std::getenv("NAPGLOW_SANITIZED") != nullptr;

        const char *reason = launcherMissing();
        if (reason != nullptr) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must run the end-to-end tests: " << reason;
            GTEST_SKIP() << reason;
        }

        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        std::string templ = std::string(cwd) + "/napglow-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        root = templ;
        settingsPath = root + settingsDir + settingsFile;
        ASSERT_TRUE(makeRunRoot(root));
    }

    /* A run's root: its io folder, the settings folder, and lib for qemu-arm. */
    bool makeRunRoot(const std::string &in) const
    {
        return makeDirectories(in + "/io") && makeDirectories(in + settingsDir) &&
               (sysroot == nullptr ||
                symlink((std::string(sysroot) + "/lib").c_str(), (in + "/lib").c_str()) == 0);
    }

    void TearDown() override
    {
        if (!root.empty())
            runsQuietly({"rm", "-rf", root});
    }

    /* Why napglow cannot be started here, or nullptr. */
    const char *launcherMissing() const
    {
        static const bool qemu = sysroot != nullptr && runsQuietly({"qemu-arm", "-version"});
        static const bool bwrap =
            sysroot == nullptr && runsQuietly({"bwrap", "--ro-bind", "/", "/", "true"});
        static const bool valgrind = underMemcheck && runsQuietly({"valgrind", "--version"});
        if (sysroot != nullptr && !qemu)
            return "qemu-arm is not installed";
        if (sysroot == nullptr && !bwrap)
            return "bubblewrap cannot make a mount namespace on this machine";
        if (underMemcheck && !valgrind)
            return "valgrind is not installed";
        return nullptr;
    }

    std::vector<std::string> command(const std::vector<std::string> &args, bool devNull = true,
                                     const std::string &runRoot = "") const
    {
        const std::string &in = runRoot.empty() ? root : runRoot;
        std::vector<std::string> argv =
            sysroot != nullptr ? underQemu(in, tool) : inMountNamespace(in, tool, devNull);
        if (underMemcheck) {
            const std::vector<std::string> wrapper = memcheck();
            argv.insert(argv.end(), wrapper.begin(), wrapper.end());
        }
        argv.push_back(tool);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    /* A launch whose output and calls go to one fresh file in the io folder of a run's root. */
    Launch sharedLaunch(const std::string &runRoot = "") const
    {
        const std::string &in = runRoot.empty() ? root : runRoot;
        Launch launch;
        launch.out = launch.callLog = in + "/io/out";
        launch.err = in + "/io/err";
        std::remove(launch.out.c_str());
        return launch;
    }

    /*
     * A run of napglow restore on an 8 KiB settings file in this launcher,
     * in a root of its own, what a row's peak resident size and time are
     * measured against; its status is 30 when it succeeded. It is made right
     * before the row's own run: a child counts the pages it shares with this
     * process before it starts napglow, so both must start from the same.
     */
    Outcome smallFileRun()
    {
        const std::string smallRoot = root + "/small";
        if (!makeRunRoot(smallRoot) || !writeFixture(filledFile(ShortLines, 8192, key30),
                                                     smallRoot + settingsDir + settingsFile))
            return {-1, 0, 0};
        return runToFiles(command({"restore"}, true, smallRoot), sharedLaunch(smallRoot));
    }

    std::string tool;
    std::string root;
    std::string settingsPath;
    const char *sysroot = nullptr;
    bool underMemcheck = false;
    bool sanitized = false;
};

class NapglowEndToEnd : public NapglowRun, public ::testing::WithParamInterface<EndToEndCase>
{
  protected:
    void SetUp() override
    {
        NapglowRun::SetUp();
        if (GetParam().addressLimit != 0 && (sysroot != nullptr || underMemcheck || sanitized))
            GTEST_SKIP() << "qemu-arm, valgrind and AddressSanitizer reserve more address space "
                            "than the limit";
        if (GetParam().output == ClosedWithoutDevNull && sysroot != nullptr)
            GTEST_SKIP() << "qemu-arm finds the machine's /dev/null behind the fixture's root";
    }
};

/*
 * The stand-in names what descriptor 1 was: a path, "pipe:[inode]" or
 * "closed". The run's own file becomes "file" and a pipe "pipe", so that the
 * record reads the same for every launcher.
 */
std::string withStdoutKinds(const std::string &record, const std::string &out)
{
    std::string kinds;
    for (const std::string &line : linesOf(record)) {
        const std::size_t at = line.find(" stdout=");
        std::string target = at == std::string::npos ? "" : line.substr(at + 8);
        if (target == out)
            target = "file";
        else if (target.compare(0, 5, "pipe:") == 0)
            target = "pipe";
        else if (target.compare(0, 7, "socket:") == 0)
            target = "socket";
        kinds += at == std::string::npos ? line + "\n" : line.substr(0, at + 8) + target + "\n";
    }
    return kinds;
}

/*
 * What a run may take beyond a run on an 8 KiB file: noise (AddressSanitizer
 * alone adds 3.5 MiB when a read fills the window), never a file's worth.
 */
const long peakSlackKiB = 8192;

TEST_P(NapglowEndToEnd, PrintsAppliesAndExits)
{
    const EndToEndCase &c = GetParam();
    ASSERT_TRUE(writeFixture(c.settings, settingsPath));
    const bool measured = c.boundedLikeASmallFile || c.maxSeconds != 0;
    const Outcome small = measured ? smallFileRun() : Outcome{-1, 0, 0};
    if (measured) {
        ASSERT_EQ(small.status, 30) << "the run on an 8 KiB file failed";
    }

    Launch launch = sharedLaunch();
    launch.output = c.output;
    launch.addressLimit = c.addressLimit;
    launch.stopFor = c.stopSeconds;
    const bool shared = c.output == SharedWithCalls;
    if (!shared)
        launch.callLog = root + "/io/calls";
    if (c.output == PastFileSizeLimit) {
        std::ofstream full(launch.out, std::ios::binary);
        ASSERT_TRUE(full << std::string(fileSizeLimit, 'x'));
    }
    const std::string memcheckLog = root + "/io/memcheck";
    if (underMemcheck)
        launch.memcheckLog = memcheckLog;
    const Outcome run = runToFiles(command(c.args, c.output != ClosedWithoutDevNull), launch);

    const std::string transcript =
        shared ? readFile(launch.out) : withStdoutKinds(readFile(launch.callLog), launch.out);
    EXPECT_EQ(linesOf(transcript), linesOf(c.transcript));
    EXPECT_EQ(readFile(launch.err), "");
    EXPECT_NE(run.status, timedOut) << "napglow did not end within " << runSeconds << " s";
    if (c.boundedLikeASmallFile) {
        EXPECT_LE(run.peakRssKiB, small.peakRssKiB + peakSlackKiB)
            << "KiB resident at the peak of the run; " << small.peakRssKiB << " KiB for 8 KiB";
    }
    if (c.maxSeconds != 0) {
        EXPECT_LE(run.seconds, small.seconds + c.maxSeconds)
            << "seconds for the run; " << small.seconds << " s for an 8 KiB file";
    }
    if (c.stopSeconds != 0) {
        EXPECT_GE(run.secondsAfterContinue, 0) << "napglow never waited on its output";
        EXPECT_LE(run.secondsAfterContinue, afterContinue)
            << "seconds from the end of a " << c.stopSeconds << " s stop to the end of the run";
    }
    RecordProperty("seconds", std::to_string(run.seconds));
    EXPECT_EQ(run.status, c.exitStatus) << (underMemcheck ? readFile(memcheckLog) : "");
    if (underMemcheck) {
        EXPECT_EQ(leakedFiles(readFile(memcheckLog)), std::vector<std::string>())
            << readFile(memcheckLog);
    }
}

std::string caseName(const ::testing::TestParamInfo<EndToEndCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, NapglowEndToEnd, ::testing::ValuesIn(endToEndCases), caseName);
INSTANTIATE_TEST_SUITE_P(Timed, NapglowEndToEnd, ::testing::ValuesIn(timedCases), caseName);

/*
 * Another program saves the settings file again and again, in place (opened
 * with O_TRUNC, one write, closed), alternating two values of different
 * lengths, while restore runs many times: every run applies one of the two
 * values, both times, or nothing; never a value that was read halfway
 * through a save.
 */
TEST_F(NapglowRun, RestoreWhileTheFileIsSavedAppliesAStoredValue)
{
    const std::string versions[] = {"DiaplyTimeout = 5\n", "DiaplyTimeout = 120\n"};
    ASSERT_TRUE(writeFixture(file(versions[0]), settingsPath));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (unsigned i = 1;; i++) {
            const std::string &text = versions[i % 2];
            const int fd = open(settingsPath.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(1);
            close(fd);
        }
    }
    /* As many runs as take a few seconds with each launcher. */
    const int runs = underMemcheck ? 10 : sanitized ? 150 : 300;
    std::map<int, int> seen;
    for (int i = 0; i < runs; i++) {
        const Launch launch = sharedLaunch();
        const Outcome run = runToFiles(command({"restore"}), launch);
        seen[run.status]++;
        const std::string transcript = readFile(launch.out);
        if (run.status == 5 || run.status == 120) {
            EXPECT_EQ(transcript, restoreMode(run.status)) << "run " << i;
        } else {
            EXPECT_EQ(run.status, 255) << "run " << i << ":\n" << transcript;
            EXPECT_EQ(transcript, restoreFailed) << "run " << i;
        }
        if (HasFailure())
            break;
    }
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
    std::ostringstream counts;
    for (const auto &statusRuns : seen)
        counts << " " << statusRuns.first << ": " << statusRuns.second;
    RecordProperty("statuses", counts.str());
    std::printf("statuses over %d runs:%s\n", runs, counts.str().c_str());
}

} // namespace
