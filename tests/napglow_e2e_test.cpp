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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char settingsDir[] = "/ezx_user/download/appwrite/setup";
const char settingsFile[] = "/ezx_system.cfg";
const std::size_t MiB = 1024 * 1024;

enum FixtureKind { NoFile, File, Directory, Symlink };
enum Filler { NoFiller, ShortLines, OneLongLine, NulBytes, RandomBytes };

/* What stands at the settings path: a file is its filler, then its text. */
struct Fixture {
    FixtureKind kind;
    std::string text; /* a symlink's target */
    Filler filler;
    std::size_t fillerBytes;
};

const Fixture noFile = {NoFile, "", NoFiller, 0};
const Fixture directory = {Directory, "", NoFiller, 0};

Fixture file(const std::string &text)
{
    return {File, text, NoFiller, 0};
}

Fixture filledFile(Filler filler, std::size_t bytes, const std::string &text)
{
    return {File, text, filler, bytes};
}

Fixture symlinkTo(const std::string &target)
{
    return {Symlink, target, NoFiller, 0};
}

struct EndToEndCase {
    const char *name;
    std::vector<std::string> args;
    Fixture settings;
    std::string transcript;
    int exitStatus;                 /* as the parent sees it: the low 8 bits */
    unsigned long addressLimit = 0; /* RLIMIT_AS for napglow, when not 0 */
};

const std::string banner =
    " napglow sets the display sleep time through the phone's power manager.\n"
    " Call it as: napglow TIMEOUT, or napglow restore to apply the stored value.\n";
const std::string usage = "napglow timeout\n" + banner;
const std::string restoreFailed =
    "Restore mode, readed value -1\nRead config file error, do nothing!\n";

std::string platformCall(int timeout)
{
    return "PM_setupLcdSleepTime(" + std::to_string(timeout) + ")\n";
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

const std::string key30 = "DiaplyTimeout = 30\n";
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
    {"Restore64MiBKeyOnLastLine",
     {"restore"},
     filledFile(ShortLines, 64 * MiB, key30),
     restoreMode(30),
     30},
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
    /* sysfs reports 4096 bytes for this file and yields a few. */
    {"RestoreShorterThanItsSize",
     {"restore"},
     symlinkTo("/sys/devices/system/cpu/online"),
     restoreFailed,
     255},
    {"RestoreLargerThanMemoryLimit",
     {"restore"},
     filledFile(ShortLines, 96 * MiB, key30),
     restoreFailed,
     255,
     64 * MiB},
};

/* Filler of the given kind, exactly bytes long. */
std::string makeFiller(Filler filler, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes);
    unsigned long random = 12345;
    while (text.size() < bytes) {
        switch (filler) {
        case NoFiller:
            return text;
        case ShortLines:
            text += text.size() % 64 == 63 ? '\n' : 'x';
            break;
        case OneLongLine:
            text += text.size() + 1 == bytes ? '\n' : 'x';
            break;
        case NulBytes:
            text += '\0';
            break;
        case RandomBytes:
            random = random * 1103515245 + 12345;
            text += static_cast<char>(random >> 16);
            break;
        }
    }
    return text;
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
    case File:
        break;
    }
    std::ofstream out(path, std::ios::binary);
    out << makeFiller(fixture.filler, fixture.fillerBytes) << fixture.text;
    return static_cast<bool>(out.flush());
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

/*
 * Runs argv with stdin from /dev/null, stdout appended to out and stderr to
 * err, no other open file, and RLIMIT_AS at addressLimit when not 0.
 * Returns the exit status, or 1000 plus the signal that ended it.
 */
int runToFiles(const std::vector<std::string> &argv, const std::string &out, const std::string &err,
               const std::string &callLog, unsigned long addressLimit = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int inFd = open("/dev/null", O_RDONLY);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 ||
            dup2(errFd, 2) < 0)
            _exit(125);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        const struct rlimit limit = {addressLimit, addressLimit};
        if (addressLimit != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(125);
        setenv("EZXPM_LOG", callLog.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string directoryOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

/*
 * bubblewrap: system directories, /proc, /dev and /sys as they are, read-only
 * where they can be, an empty /tmp, and the fixture over /ezx_user.
 */
std::vector<std::string> inMountNamespace(const std::string &root, const std::string &tool)
{
    const std::string io = root + "/io";
    const std::string bin = directoryOf(tool);
    const char *const systemDirs[] = {"/usr", "/bin", "/lib", "/lib64", "/lib32", "/sys"};
    std::vector<std::string> argv = {"bwrap", "--die-with-parent"};
    argv.insert(argv.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    for (const char *dir : systemDirs)
        argv.insert(argv.end(), {"--ro-bind-try", dir, dir});
    argv.insert(argv.end(), {"--ro-bind", bin, bin, "--setenv", "LD_LIBRARY_PATH", bin});
    argv.insert(argv.end(), {"--bind", io, io});
    argv.insert(argv.end(), {"--ro-bind", root + "/ezx_user", "/ezx_user"});
    return argv;
}

std::vector<std::string> underQemu(const std::string &root, const std::string &tool)
{
    return {"qemu-arm", "-L", root, "-E", "LD_LIBRARY_PATH=" + directoryOf(tool)};
}

/* valgrind's memcheck: any error or leak changes the exit status to 99. */
std::vector<std::string> memcheck(const std::string &log)
{
    return {"valgrind",          "-q",
            "--log-file=" + log, "--error-exitcode=99",
            "--leak-check=full", "--errors-for-leak-kinds=all",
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

bool launcherWorks(const std::vector<std::string> &probe)
{
    return runToFiles(probe, "/dev/null", "/dev/null", "") == 0;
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
 * The environment says what is under test and how it is started:
 *   NAPGLOW_BINARY        the napglow to run (required)
 *   NAPGLOW_QEMU_SYSROOT  an ARM napglow: run it under qemu-arm with the
 *                         target's C library from here
 *   NAPGLOW_MEMCHECK      run napglow under valgrind's memcheck
 *   NAPGLOW_SANITIZED     napglow is built with AddressSanitizer
 */
class NapglowEndToEnd : public ::testing::TestWithParam<EndToEndCase>
{
  protected:
    void SetUp() override
    {
        const char *binary = std::getenv("NAPGLOW_BINARY");
        ASSERT_NE(binary, nullptr) << "NAPGLOW_BINARY names the napglow under test";
        tool = binary;
        sysroot = std::getenv("NAPGLOW_QEMU_SYSROOT");
        underMemcheck = std::getenv("NAPGLOW_MEMCHECK") != nullptr;

        const char *reason = launcherMissing();
        if (reason != nullptr) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must run the end-to-end tests: " << reason;
            GTEST_SKIP() << reason;
        }
        if (GetParam().addressLimit != 0 &&
            (sysroot != nullptr || underMemcheck || std::getenv("NAPGLOW_SANITIZED") != nullptr))
            GTEST_SKIP() << "qemu-arm, valgrind and AddressSanitizer reserve more address space "
                            "than the limit";

        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        std::string templ = std::string(cwd) + "/napglow-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        root = templ;
        ASSERT_TRUE(makeDirectories(root + "/io"));
        ASSERT_TRUE(makeDirectories(root + settingsDir));
        if (sysroot != nullptr) {
            ASSERT_EQ(symlink((std::string(sysroot) + "/lib").c_str(), (root + "/lib").c_str()), 0);
        }
    }

    void TearDown() override
    {
        if (!root.empty())
            runToFiles({"rm", "-rf", root}, "/dev/null", "/dev/null", "");
    }

    /* Why napglow cannot be started here, or nullptr. */
    const char *launcherMissing() const
    {
        static const bool qemu = sysroot != nullptr && launcherWorks({"qemu-arm", "-version"});
        static const bool bwrap =
            sysroot == nullptr && launcherWorks({"bwrap", "--ro-bind", "/", "/", "true"});
        static const bool valgrind = underMemcheck && launcherWorks({"valgrind", "--version"});
        if (sysroot != nullptr && !qemu)
            return "qemu-arm is not installed";
        if (sysroot == nullptr && !bwrap)
            return "bubblewrap cannot make a mount namespace on this machine";
        if (underMemcheck && !valgrind)
            return "valgrind is not installed";
        return nullptr;
    }

    std::vector<std::string> command(const std::string &memcheckLog) const
    {
        std::vector<std::string> argv =
            sysroot != nullptr ? underQemu(root, tool) : inMountNamespace(root, tool);
        if (underMemcheck) {
            const std::vector<std::string> wrapper = memcheck(memcheckLog);
            argv.insert(argv.end(), wrapper.begin(), wrapper.end());
        }
        argv.push_back(tool);
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        return argv;
    }

    std::string tool;
    std::string root;
    const char *sysroot = nullptr;
    bool underMemcheck = false;
};

TEST_P(NapglowEndToEnd, PrintsAppliesAndExits)
{
    const EndToEndCase &c = GetParam();
    ASSERT_TRUE(writeFixture(c.settings, root + settingsDir + settingsFile));

    const std::string out = root + "/io/out";
    const std::string err = root + "/io/err";
    const std::string memcheckLog = root + "/io/memcheck";
    const int status = runToFiles(command(memcheckLog), out, err, out, c.addressLimit);

    EXPECT_EQ(linesOf(readFile(out)), linesOf(c.transcript));
    EXPECT_EQ(readFile(err), "");
    EXPECT_EQ(status, c.exitStatus) << (underMemcheck ? readFile(memcheckLog) : "");
    if (underMemcheck) {
        EXPECT_EQ(leakedFiles(readFile(memcheckLog)), std::vector<std::string>())
            << readFile(memcheckLog);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NapglowEndToEnd, ::testing::ValuesIn(endToEndCases),
                         [](const ::testing::TestParamInfo<EndToEndCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
