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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char settingsDir[] = "/ezx_user/download/appwrite/setup";
const char settingsFile[] = "/ezx_system.cfg";

enum Settings { NoFile, File, Directory };

struct EndToEndCase {
    const char *name;
    std::vector<std::string> args;
    Settings settings;
    std::string content;
    std::string transcript;
    int exitStatus; /* as the parent sees it: the low 8 bits */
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

const std::string stored30 = "[display]\nDiaplyTimeout = 30\n";

const EndToEndCase endToEndCases[] = {
    {"NoArgument", {}, File, stored30, usage, 254},
    {"TwoArguments", {"30", "40"}, File, stored30, usage, 254},
    {"RestoreAndMore", {"restore", "now"}, File, stored30, usage, 254},
    {"Number", {"30"}, File, "DiaplyTimeout = 77\n", paramMode(30), 30},
    {"MinusOneIsApplied", {"-1"}, NoFile, "", paramMode(-1), 255},
    {"ZeroIsApplied", {"0"}, NoFile, "", paramMode(0), 0},
    {"LowEightBitsReachTheParent", {"300"}, NoFile, "", paramMode(300), 44},
    {"LeadingBlanksAndLetters", {"  45abc"}, NoFile, "", paramMode(45), 45},
    {"EmptyArgument", {""}, File, stored30, paramMode(0), 0},
    {"RestoreInOtherCase", {"Restore"}, File, stored30, paramMode(0), 0},
    {"RestoreWithBlank", {"restore "}, File, stored30, paramMode(0), 0},
    {"RestoreWithLetter", {"restorex"}, File, stored30, paramMode(0), 0},
    {"OptionIsANumberToo", {"--help"}, File, stored30, paramMode(0), 0},
    {"OutOfRangeSaturates", {"99999999999"}, NoFile, "", paramMode(2147483647), 255},
    {"Restore", {"restore"}, File, stored30, restoreMode(30), 30},
    {"RestoreCarriageReturns",
     {"restore"},
     File,
     "a\r\nDiaplyTimeout = 30\r\n",
     restoreMode(30),
     30},
    {"RestoreFirstOfTwo",
     {"restore"},
     File,
     "DiaplyTimeout = 5\nDiaplyTimeout = 6\n",
     restoreMode(5),
     5},
    {"RestoreNegative", {"restore"}, File, "DiaplyTimeout = -5\n", restoreMode(-5), 251},
    {"RestoreLowEightBits", {"restore"}, File, "DiaplyTimeout = 300\n", restoreMode(300), 44},
    {"RestoreNotANumber", {"restore"}, File, "DiaplyTimeout = off\n", restoreMode(0), 0},
    {"RestoreNoFile", {"restore"}, NoFile, "", restoreFailed, 255},
    {"RestoreEmptyFile", {"restore"}, File, "", restoreFailed, 255},
    {"RestoreNoKey", {"restore"}, File, "DiaplyTimeout=30\n", restoreFailed, 255},
    {"RestoreKeyWithoutValue", {"restore"}, File, "DiaplyTimeout = \n", restoreFailed, 255},
    {"RestoreStoredMinusOne", {"restore"}, File, "DiaplyTimeout = -1\n", restoreFailed, 255},
    {"RestoreDirectory", {"restore"}, Directory, "", restoreFailed, 255},
};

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

/* Runs argv with stdout and stderr sent to files; returns the exit status. */
int runToFiles(const std::vector<std::string> &argv, const std::string &out, const std::string &err,
               const std::string &callLog)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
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

/* bubblewrap: system directories read-only, the fixture over /ezx_user. */
std::vector<std::string> inMountNamespace(const std::string &root, const std::string &tool)
{
    const std::string io = root + "/io";
    const std::string bin = directoryOf(tool);
    const char *const systemDirs[] = {"/usr", "/lib", "/lib64", "/lib32"};
    std::vector<std::string> argv = {"bwrap", "--die-with-parent"};
    for (const char *dir : systemDirs)
        argv.insert(argv.end(), {"--ro-bind-try", dir, dir});
    argv.insert(argv.end(), {"--ro-bind", bin, bin, "--setenv", "LD_LIBRARY_PATH", bin});
    argv.insert(argv.end(), {"--bind", io, io});
    argv.insert(argv.end(), {"--ro-bind", root + "/ezx_user", "/ezx_user", tool});
    return argv;
}

std::vector<std::string> underQemu(const std::string &root, const std::string &tool)
{
    return {"qemu-arm", "-L", root, "-E", "LD_LIBRARY_PATH=" + directoryOf(tool), tool};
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

class NapglowEndToEnd : public ::testing::TestWithParam<EndToEndCase>
{
  protected:
    void SetUp() override
    {
        const char *binary = std::getenv("NAPGLOW_BINARY");
        ASSERT_NE(binary, nullptr) << "NAPGLOW_BINARY names the napglow under test";
        tool = binary;
        const char *sysroot = std::getenv("NAPGLOW_QEMU_SYSROOT");
        static const bool works = sysroot != nullptr
                                      ? launcherWorks({"qemu-arm", "-version"})
                                      : launcherWorks({"bwrap", "--ro-bind", "/", "/", "true"});
        if (!works) {
            const char *reason = sysroot != nullptr
                                     ? "qemu-arm is not installed"
                                     : "bubblewrap cannot make a mount namespace on this machine";
            ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must run the end-to-end tests: " << reason;
            GTEST_SKIP() << reason;
        }
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        std::string templ = std::string(cwd) + "/napglow-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        root = templ;
        ASSERT_TRUE(makeDirectories(root + "/io"));
        ASSERT_TRUE(makeDirectories(root + settingsDir));
        launch = inMountNamespace;
        if (sysroot != nullptr) {
            ASSERT_EQ(symlink((std::string(sysroot) + "/lib").c_str(), (root + "/lib").c_str()), 0);
            launch = underQemu;
        }
    }
    void TearDown() override
    {
        if (!root.empty())
            runToFiles({"rm", "-rf", root}, "/dev/null", "/dev/null", "");
    }
    std::string tool;
    std::string root;
    std::vector<std::string> (*launch)(const std::string &root, const std::string &tool);
};

TEST_P(NapglowEndToEnd, PrintsAppliesAndExits)
{
    const EndToEndCase &c = GetParam();
    const std::string settings = root + settingsDir + settingsFile;
    if (c.settings == Directory) {
        ASSERT_EQ(mkdir(settings.c_str(), 0700), 0);
    } else if (c.settings == File) {
        std::ofstream(settings, std::ios::binary) << c.content;
    }

    std::vector<std::string> argv = launch(root, tool);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string out = root + "/io/out";
    const std::string err = root + "/io/err";
    const int status = runToFiles(argv, out, err, out);

    EXPECT_EQ(linesOf(readFile(out)), linesOf(c.transcript));
    EXPECT_EQ(readFile(err), "");
    EXPECT_EQ(status, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, NapglowEndToEnd, ::testing::ValuesIn(endToEndCases),
                         [](const ::testing::TestParamInfo<EndToEndCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
