/*
 * Builds the fixture files, expected transcripts and command lines of the end-to-end tests, and
 * runs napglow under bubblewrap, qemu-arm or the ARM kernel's namespace launcher. SetUp reads the
 * launcher and the binary from the environment and makes a run root; the settings file and the io
 * folder for output lie under that root. A test gets an argv from command or plainCommand and a
 * Launch from sharedLaunch, and hands both to runToFiles, which forks, sets up the child and polls
 * it until it ends. Each run has its own process group, by which it is watched, stopped, continued
 * and killed. The text helpers then bring what was recorded into a form that compares equal from
 * run to run.
 */
#include "harness.h"

#include "../fixture_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e
{

// The text followed by a hole of holeBytes, which reads as NUL bytes but is not written out, so a
// huge file costs next to no disk.
Fixture sparseFile(const std::string &text, off_t holeBytes)
{
    return {File, text, NoFiller, 0, holeBytes};
}

Fixture file(const std::string &text)
{
    return {File, text, NoFiller, 0};
}

// The filler comes first and the text after it, so a reader has to get through all the filler to
// reach the text.
Fixture filledFile(Filler filler, std::size_t bytes, const std::string &text)
{
    return {File, text, filler, bytes};
}

// The closing true is textFirst, which makes writeFixture put the text before the filler; the 0
// before it means no hole.
Fixture fileThenFiller(const std::string &text, Filler filler, std::size_t bytes)
{
    return {File, text, filler, bytes, 0, true};
}

Fixture symlinkTo(const std::string &target)
{
    return {Symlink, target, NoFiller, 0};
}

// One line of the call log as the tests expect it. With timeout 30, no outcome and stdoutKind
// "file", the part after the call's name reads "30) [STATE] stdout=file", where STATE is the state
// given; an empty stdoutKind leaves out the stdout part.
std::string platformCall(int timeout, const std::string &outcome, const std::string &state,
                         const std::string &stdoutKind)
{
    return platformCallName + std::to_string(timeout) + ")" + outcome + " [" + state + "]" +
           (stdoutKind.empty() ? "" : " stdout=" + stdoutKind) + "\n";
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

// Restore makes the platform call twice: once directly and once more inside settingUp.
// restoreCalls expects the same two records.
std::string restoreMode(int timeout)
{
    return "Restore mode, readed value " + std::to_string(timeout) + "\n" + platformCall(timeout) +
           settingUp(timeout);
}

/* A call's record when the stand-in also names what descriptor 1 is. */
std::string callWithStdout(int timeout, const std::string &stdoutKind)
{
    return platformCall(timeout, "", plainState, stdoutKind);
}

std::string restoreCalls(int timeout, const std::string &stdoutKind)
{
    return callWithStdout(timeout, stdoutKind) + callWithStdout(timeout, stdoutKind);
}

// Cuts at the last slash: "/a/b/tool" gives "/a/b". A name without a slash comes back whole, and
// "/tool" gives "", so callers pass paths with a folder in them.
std::string directoryOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

/* Writes filler of the given kind, exactly bytes long, a MiB at a time. */
void writeFiller(std::ofstream &out, Filler filler, std::size_t bytes)
{
    std::string chunk;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Only bits 16 to
    // 23 are used, and these are the same whether unsigned long has 32 or 64 bits.
    unsigned long random = 12345;
    for (std::size_t at = 0; at < bytes && filler != NoFiller; at++) {
        switch (filler) {
        case NoFiller:
            break;
        case ShortLines:
            // Lines of 63 x and a line feed, 64 bytes each. When bytes is a multiple of 64 the
            // filler ends with a line feed, and text written after it begins a line of its own.
            chunk += at % 64 == 63 ? '\n' : 'x';
            break;
        case OneLongLine:
            // The single line feed is the last byte, so text that follows still starts at a line
            // start.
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
        // The second condition writes out the last chunk, which is as a rule shorter than a MiB.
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
    // Zeroed, so that the name copied in below, which string::copy does not terminate, is followed
    // by a NUL.
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A name as long as the array is refused too, since it would leave no room for the NUL.
    if (name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    // Holds the current folder open so that fchdir can return to it. The working folder belongs to
    // the whole process, and other code here uses relative paths after this.
    const int here = open(".", O_RDONLY | O_DIRECTORY);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = here >= 0 && fd >= 0 && chdir(directoryOf(path).c_str()) == 0 &&
                 bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    if (here >= 0) {
        // fchdir stands first in the condition so that it runs even when the bind failed; the
        // other way round, a failure would leave the test program in the fixture's folder.
        bound = fchdir(here) == 0 && bound;
        close(here);
    }
    return bound;
}

// Makes at path what the fixture describes; false when a step fails. NoFile succeeds without
// making anything. The kinds other than File need a path that does not exist yet, while a File
// replaces what was there.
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
        // The stream lives in a block of its own, so that it is flushed and closed before stat
        // reads the size below; otherwise buffered bytes could be missing from the size.
        std::ofstream out(path, std::ios::binary);
        if (fixture.textFirst)
            out << fixture.text;
        writeFiller(out, fixture.filler, fixture.fillerBytes);
        if (!fixture.textFirst)
            out << fixture.text;
        if (!out.flush())
            return false;
    }
    // The hole is added by lengthening the file past its written end: 20 bytes written and a hole
    // of 1000 give a size of 1020.
    struct stat written;
    return fixture.holeBytes == 0 ||
           (stat(path.c_str(), &written) == 0 &&
            truncate(path.c_str(), written.st_size + fixture.holeBytes) == 0);
}

// The whole file, byte for byte. A file that cannot be opened gives "", the same as an empty one,
// so a caller that must tell them apart has to check for the file itself.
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
    // getline drops the line feed, so "a" and "a\n" would otherwise give the same lines. The
    // marker keeps them apart: "a\nb" gives "a", "b" and the marker, and "" gives no lines.
    if (!text.empty() && text.back() != '\n')
        lines.push_back("<no final line feed>");
    return lines;
}

/* valgrind writes to a descriptor it is given, so that it opens no file of
 * its own that could take descriptor 1 when standard output is closed. */
const int memcheckLogFd = 3;

/* Sets the signals the child is started with as the launch says; false on failure. */
bool setStartingSignals(StartedWith startedWith)
{
    // Both a blocked signal and an ignored one stay so across exec, which is why setting them in
    // the child just before exec reaches the launcher and the program it starts.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    switch (startedWith) {
    case PlainSignals:
        return true;
    case AlarmBlockedPipeIgnored:
        return sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0 && signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    case AlarmIgnored:
        return signal(SIGALRM, SIG_IGN) != SIG_ERR;
    case AlarmBlocked:
        return sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0;
    }
    return false;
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
 * Whether a process that runs the tool in the run whose group is group
 * (napglow itself, its writer, qemu-arm or valgrind: not bubblewrap, and
 * not a helper forked by this program) is as test says, given its /proc
 * folder and its state.
 */
bool aToolProcessIs(
    pid_t group, const std::function<bool(const std::string &dir, const std::string &state)> &test)
{
    // The test program's own command name. A child that has been forked but has not yet called
    // exec still bears it, and is passed over by it below.
    static const std::string self = procLine("/proc/self/comm");
    DIR *proc = opendir("/proc");
    bool found = false;
    for (struct dirent *entry = proc != nullptr ? readdir(proc) : nullptr;
         entry != nullptr && !found; entry = readdir(proc)) {
        const std::string dir = std::string("/proc/") + entry->d_name;
        // The line reads "PID (NAME) STATE PARENT GROUP ...". The name may itself hold blanks and
        // parentheses, so its end is the last ')' and the fields are read from there: "41 (a) b) S
        // 1 40" gives the name "a) b", state S and group 40.
        const std::string stat = procLine(dir + "/stat");
        const std::size_t commEnd = stat.rfind(')');
        const std::size_t commStart = stat.find('(');
        // Entries of /proc that are not processes, and processes that ended since readdir named
        // them, give an empty line and are skipped here.
        if (commEnd == std::string::npos || commStart == std::string::npos)
            continue;
        const std::string comm = stat.substr(commStart + 1, commEnd - commStart - 1);
        std::istringstream fields(stat.substr(commEnd + 1));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        fields >> state >> parent >> processGroup;
        found = processGroup == group && comm != "bwrap" && comm != self && test(dir, state);
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

/* Whether one is in a system call that waits on its output: a write, or a wait for one. */
bool waitsOnOutput(pid_t group)
{
    return aToolProcessIs(group, [](const std::string &dir, const std::string &) {
        const long waits[] = {SYS_write, SYS_poll, SYS_ppoll, SYS_pselect6,
#ifdef SYS_select /* ARM's is _newselect */
                              SYS_select
#else
                              SYS__newselect
#endif
        };
        // The file starts with the number of the call the process is blocked in. For one that is
        // not blocked it holds the word "running", and for one that is gone nothing; neither
        // matches a listed call.
        long call = -1;
        std::istringstream(procLine(dir + "/syscall")) >> call;
        return std::find(std::begin(waits), std::end(waits), call) != std::end(waits);
    });
}

/* Whether one is stopped. */
bool isStopped(pid_t group)
{
    return aToolProcessIs(
        group, [](const std::string &, const std::string &state) { return state == "T"; });
}

// The monotonic clock is used so that a change of the time of day cannot bend a measurement. The
// nanosecond part may be negative: from 5.9 s to 7.1 s is 2 - 0.8 = 1.2.
double secondsSince(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Runs argv as launch says and waits for its end. Status -1 means that it could not be forked or
// waited for, timedOut that it was killed after runSeconds, and endedBy plus a number that this
// signal ended it. In the child, 125 means that a step of the set-up failed and 127 that exec did.
Outcome runToFiles(const std::vector<std::string> &argv, const Launch &launch)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, numbered as the child: kill(-pid) then reaches the launcher,
        // the tool and its helpers but not the test program, and aToolProcessIs finds the tool by
        // it.
        if (launch.output != BackgroundTerminal)
            setpgid(0, 0);
        else if (!becomeABackgroundJob(launch))
            _exit(125);
        const int inFd = open("/dev/null", O_RDONLY);
        const int errFd = open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(errFd, 2) < 0)
            _exit(125);
        if (!redirectOutput(launch))
            _exit(125);
        // Closes what the child inherited from the test program and the descriptors duplicated
        // above, so that the tool starts with 0, 1 and 2 alone. It has to come after the
        // redirections and before the memcheck log is opened, which needs descriptor 3.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (!launch.memcheckLog.empty()) {
            const int logFd = open(launch.memcheckLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd < 0 || dup2(logFd, memcheckLogFd) != memcheckLogFd)
                _exit(125);
            // With 3 just freed, open normally returns 3 itself; closing it then would take the
            // log away from valgrind.
            if (logFd != memcheckLogFd)
                close(logFd);
        }
        // Zero means no limit. Limits stay in force across exec, so this one and those below hold
        // for the launcher as well as for the tool.
        const struct rlimit addressLimit = {launch.addressLimit, launch.addressLimit};
        if (launch.addressLimit != 0 && setrlimit(RLIMIT_AS, &addressLimit) != 0)
            _exit(125);
        const struct rlimit sizeLimit = {fileSizeLimit, fileSizeLimit};
        if (launch.output == PastFileSizeLimit && setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0)
            _exit(125);
        // The environment is changed in the child only, so nothing carries over from one run to
        // the next.
        setenv("EZXPM_LOG", launch.callLog.c_str(), 1);
        setenv("EZXPM_LOG_STATE", "1", 1);
        if (launch.output != SharedWithCalls && launch.stdoutNamed)
            setenv("EZXPM_LOG_STDOUT", "1", 1);
        if (launch.callMilliseconds != 0)
            setenv("EZXPM_CALL_MS", std::to_string(launch.callMilliseconds).c_str(), 1);
        if (!launch.wait.empty())
            setenv("EZXPM_WAIT", launch.wait.c_str(), 1);
        if (launch.replyMilliseconds != 0)
            setenv("EZXPM_REPLY_MS", std::to_string(launch.replyMilliseconds).c_str(), 1);
        if (!launch.print.empty())
            setenv("EZXPM_PRINT", launch.print.c_str(), 1);
        if (!launch.ring.empty())
            setenv("EZXPM_RING", launch.ring.c_str(), 1);
        if (!launch.meanwhile.empty())
            setenv("EZXPM_MEANWHILE", launch.meanwhile.c_str(), 1);
        // The delay serves both the ring and the meanwhile action, so either of them is enough to
        // set it.
        if (!launch.ring.empty() || !launch.meanwhile.empty())
            setenv("EZXPM_RING_MS", std::to_string(launch.ringMilliseconds).c_str(), 1);
        if (launch.meanwhileAtLoad)
            setenv("EZXPM_MEANWHILE_AT_LOAD", "1", 1);
        const struct rlimit noQueuedSignals = {0, 0};
        if (launch.noQueuedSignals && setrlimit(RLIMIT_SIGPENDING, &noQueuedSignals) != 0)
            _exit(125);
        if (!setStartingSignals(launch.startedWith))
            _exit(125);
        // The pointers lead into argv's strings, which stay in place until exec; the array has to
        // end with a null pointer.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit, not exit: the child is a copy of the test program and must not run its exit
        // handlers or write out its buffered output a second time.
        _exit(127);
    }
    if (pid < 0)
        return {-1, 0, 0};
    int status = 0;
    struct rusage usage = {};
    double stoppedAt = -1;
    double continuedAt = -1;
    bool seenStopped = false;
    int waitingLooks = 0;
    const int stopSignal = launch.jobControlStop ? SIGTSTP : SIGSTOP;
    // One round takes about 10 ms, so waited counts hundredths of a second and runSeconds * 100
    // rounds make up the time limit.
    for (int waited = 0;; waited++) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        const double now = secondsSince(start);
        // Looked at only between the stop signal and SIGCONT, and no more once seen. It shows that
        // the tool really stopped and did not just get the signal.
        if (stoppedAt >= 0 && continuedAt < 0 && !seenStopped)
            seenStopped = isStopped(pid);
        /* Waiting, not writing: seen so twice in a row, 10 ms apart (a record's write is not). */
        waitingLooks =
            launch.stopFor > 0 && stoppedAt < 0 && waitsOnOutput(pid) ? waitingLooks + 1 : 0;
        // Once stoppedAt is set, waitingLooks falls back to 0, so the group is stopped at most
        // once in a run.
        if (waitingLooks == 2 && kill(-pid, stopSignal) == 0)
            stoppedAt = now;
        if (stoppedAt >= 0 && continuedAt < 0 && now >= stoppedAt + launch.stopFor &&
            kill(-pid, SIGCONT) == 0)
            continuedAt = now;
        if (ended < 0)
            return {-1, 0, 0};
        // The whole group is killed, as the tool may have children. The wait after it collects the
        // child, so that no zombie stays behind, and fills in its memory use.
        if (waited == runSeconds * 100) {
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return {timedOut, usage.ru_maxrss, secondsSince(start)};
        }
        usleep(10 * 1000);
    }
    // Taken before the wait for the helpers, so that their half second does not count as the
    // tool's running time.
    const double seconds = secondsSince(start);
    /* The helpers of its standard output: those that end on their own get half a second. */
    for (int waited = 0; waited < 50 && kill(-pid, 0) == 0; waited++)
        usleep(10 * 1000);
    // Helpers still alive after the half second are ended here, so that none of them writes into
    // the files of a later run.
    kill(-pid, SIGKILL);
    const double cpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The time since SIGCONT is -1 when the run was not continued, which also tells a run that was
    // not stopped from one that ended at once after it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : endedBy + WTERMSIG(status),
            usage.ru_maxrss,
            seconds,
            continuedAt < 0 ? -1 : seconds - continuedAt,
            seenStopped,
            cpuSeconds,
            usage.ru_nvcsw};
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
    // With --tmpfs, /dev is an empty folder, so a tool that opens /dev/null finds none.
    argv.insert(argv.end(), {"--proc", "/proc", devNull ? "--dev" : "--tmpfs", "/dev"});
    argv.insert(argv.end(), {"--tmpfs", "/tmp"});
    // The "try" form skips a folder that this machine does not have, such as /lib32.
    for (const char *dir : systemDirs)
        argv.insert(argv.end(), {"--ro-bind-try", dir, dir});
    // bubblewrap carries out its operations in the order given. The tool's folder and io come
    // after the empty /tmp, so that a checkout that itself lies under /tmp stays visible.
    argv.insert(argv.end(), {"--ro-bind", bin, bin, "--setenv", "LD_LIBRARY_PATH", bin});
    // Bound writable, unlike the folders above, because the run's files are kept in it.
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
    // -L makes qemu look for absolute paths under root first, so /ezx_user leads to the fixture
    // and /lib to the link that makeRunRoot puts there. -E sets the variable for the emulated
    // program, not for qemu itself.
    return {"qemu-arm", "-cpu", phoneCpu, "-L", root, "-E", "LD_LIBRARY_PATH=" + directoryOf(tool)};
}

/* On the ARM kernel: its /dev, or one without devices, and the fixture over /ezx_user. */
std::vector<std::string> inOwnNamespace(const std::string &launcher, const std::string &root,
                                        const std::string &tool, bool devNull)
{
    std::vector<std::string> argv = {launcher};
    if (!devNull)
        argv.push_back("-D");
    // The launcher stops reading options at its first plain word, so -D has to stand before the
    // root, and the variables between the root and the program.
    argv.insert(argv.end(), {root, "LD_LIBRARY_PATH=" + directoryOf(tool)});
    return argv;
}

/*
 * valgrind's memcheck: any error or leak changes the exit status to 99.
 * Reading the C library's inlined frames, which only a report's stack
 * shows, costs a quarter of a short run.
 */
std::vector<std::string> memcheck()
{
    return {"valgrind",
            "-q",
            "--read-inline-info=no",
            "--log-fd=" + std::to_string(memcheckLogFd),
            "--error-exitcode=99",
            "--leak-check=full",
            "--errors-for-leak-kinds=all",
            "--track-fds=yes"};
}

// The lines of a memcheck log that report a descriptor still open at exit, without those whose
// next line says that it was inherited. A report on the log's last line counts as a leak.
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

// Whether argv runs and ends with status 0. A program that is not installed ends as 127, so this
// also tells whether a tool is there.
bool runsQuietly(const std::vector<std::string> &argv)
{
    Launch quiet;
    quiet.out = quiet.err = "/dev/null";
    return runToFiles(argv, quiet).status == 0;
}

bool makeDirectories(const std::string &path)
{
    // Makes each folder from the top down: "/a/b" gives "/a", then "/a/b". The search starts past
    // the leading slash, and a folder that exists already is no failure.
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string withStdoutKinds(const std::string &record, const std::string &out)
{
    std::string kinds;
    for (const std::string &line : linesOf(record)) {
        // " stdout=" has 8 characters, hence at + 8. The targets of pipes, sockets and terminals
        // carry numbers that change with each run, so "stdout=pipe:[123]" becomes "stdout=pipe"; a
        // target of no known kind is kept as it is.
        const std::size_t at = line.find(" stdout=");
        std::string target = at == std::string::npos ? "" : line.substr(at + 8);
        if (target == out)
            target = "file";
        else if (target.compare(0, 5, "pipe:") == 0)
            target = "pipe";
        else if (target.compare(0, 7, "socket:") == 0)
            target = "socket";
        else if (target.compare(0, 9, "/dev/pts/") == 0)
            target = "terminal";
        kinds += at == std::string::npos ? line + "\n" : line.substr(0, at + 8) + target + "\n";
    }
    return kinds;
}

void NapglowRun::SetUp()
{
    const char *binary = std::getenv("NAPGLOW_BINARY");
    ASSERT_NE(binary, nullptr) << "NAPGLOW_BINARY names the napglow under test";
    tool = binary;
    sysroot = std::getenv("NAPGLOW_QEMU_SYSROOT");
    namespaceLauncher = std::getenv("NAPGLOW_NAMESPACE_LAUNCHER");
    // The sysroot is asked first, so it decides when both variables are set; with neither,
    // bubblewrap is used.
    launcher = sysroot != nullptr             ? QemuUser
               : namespaceLauncher != nullptr ? ArmKernel
                                              : Bubblewrap;
    linuxThreads = std::getenv("NAPGLOW_LINUXTHREADS") != nullptr;
    underMemcheck = std::getenv("NAPGLOW_MEMCHECK") != nullptr;
    sanitized = std::getenv("NAPGLOW_SANITIZED") != nullptr;

    const char *reason = launcherMissing();
    // On a developer's machine a missing tool skips the test. Where CI is set it fails instead, so
    // that a run there cannot pass without having tested anything.
    if (reason != nullptr) {
        ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must run the end-to-end tests: " << reason;
        GTEST_SKIP() << reason;
    }

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    root = makeFixtureFolder(cwd, "napglow-e2e");
    ASSERT_NE(root, "");
    settingsPath = root + settingsDir + settingsFile;
    ASSERT_TRUE(makeRunRoot(root));
}

// Makes the folders that a run expects under in. For qemu it also links the sysroot's lib; symlink
// fails if the link exists, so this is called once for each root.
bool NapglowRun::makeRunRoot(const std::string &in) const
{
    return makeDirectories(in + "/io") && makeDirectories(in + settingsDir) &&
           (launcher != QemuUser ||
            symlink((std::string(sysroot) + "/lib").c_str(), (in + "/lib").c_str()) == 0);
}

void NapglowRun::TearDown()
{
    // TearDown runs even when SetUp skipped or failed; root is still empty if it got no further
    // than the launcher check.
    if (!root.empty())
        removeFixtureFolder(root);
}

const char *NapglowRun::launcherMissing() const
{
    // The probes start a process, so their results are static and each is made at most once in the
    // test program. This relies on the launcher and memcheck settings coming from the environment,
    // which are the same for each test.
    static const bool qemu = launcher == QemuUser && runsQuietly({"qemu-arm", "-version"});
    static const bool bwrap =
        launcher == Bubblewrap && runsQuietly({"bwrap", "--ro-bind", "/", "/", "true"});
    static const bool valgrind = underMemcheck && runsQuietly({"valgrind", "--version"});
    if (launcher == QemuUser && !qemu)
        return "qemu-arm is not installed";
    if (launcher == Bubblewrap && !bwrap)
        return "bubblewrap cannot make a mount namespace on this machine";
    if (launcher == ArmKernel && access(namespaceLauncher, X_OK) != 0)
        return "the ARM kernel's namespace launcher is missing";
    if (underMemcheck && !valgrind)
        return "valgrind is not installed";
    return nullptr;
}

/*
 * The variables for napglow alone, not for bubblewrap or qemu-arm: the
 * libraries preloaded into it, built beside it, that move its clock
 * (clock_shift.cpp) or keep it from starting its writer (no_writer.cpp).
 * They are named alone and found on LD_LIBRARY_PATH, napglow's folder in
 * every launcher: LD_PRELOAD parts its list at blanks as at colons, so a
 * checkout whose path holds a blank could not be named in it.
 * AddressSanitizer, whose runtime then does not come first, is told that
 * this is meant.
 */
std::vector<std::string> NapglowRun::napglowVariables() const
{
    std::string preload;
    std::vector<std::string> variables;
    if (clockShiftSeconds != 0) {
        preload = "libclockshift.so";
        variables.push_back("NAPGLOW_CLOCK_SHIFT=" + std::to_string(clockShiftSeconds));
    }
    if (withoutWriter)
        preload += preload.empty() ? "libnowriter.so" : ":libnowriter.so";
    if (preload.empty())
        return variables;
    variables.push_back("LD_PRELOAD=" + preload);
    // The caller's own options are kept, and the added one is joined on at the end with a colon.
    const char *asanOptions = std::getenv("ASAN_OPTIONS");
    if (sanitized)
        variables.push_back(
            "ASAN_OPTIONS=" + (asanOptions != nullptr ? std::string(asanOptions) + ":" : "") +
            "verify_asan_link_order=0");
    return variables;
}

std::string NapglowRun::asSeenHere(const std::string &transcript) const
{
    // Here only the platform call records are compared, so the other lines of the expected
    // transcript are dropped. The sizeof below counts the name's closing NUL, hence the - 1.
    if (launcher != QemuUser && !withoutWriter)
        return transcript;
    std::string calls;
    for (const std::string &line : linesOf(transcript)) {
        if (line.compare(0, sizeof platformCallName - 1, platformCallName) == 0)
            calls += line + "\n";
    }
    return calls;
}

std::vector<std::string> NapglowRun::command(const std::vector<std::string> &args, bool devNull,
                                             const std::string &runRoot, int descriptors) const
{
    return commandFor(tool, args, devNull, runRoot, descriptors, underMemcheck);
}

std::vector<std::string> NapglowRun::plainCommand(const std::vector<std::string> &args,
                                                  const std::string &runRoot, int descriptors) const
{
    // The program napglow_plain beside the tool, run without memcheck even when the other runs are
    // under it.
    return commandFor(directoryOf(tool) + "/napglow_plain", args, true, runRoot, descriptors,
                      false);
}

std::vector<std::string> NapglowRun::commandFor(const std::string &program,
                                                const std::vector<std::string> &args, bool devNull,
                                                const std::string &runRoot, int descriptors,
                                                bool memcheckIt) const
{
    // An empty runRoot stands for the root that SetUp made.
    const std::string &in = runRoot.empty() ? root : runRoot;
    std::vector<std::string> argv;
    if (launcher == QemuUser)
        argv = underQemu(in, tool);
    else if (launcher == ArmKernel)
        argv = inOwnNamespace(namespaceLauncher, in, tool, devNull);
    else
        argv = inMountNamespace(in, tool, devNull);
    // The variables have to come before prlimit, valgrind and the program, because a launcher
    // takes the first word that is not its own as the command to run. bubblewrap wants name and
    // value as two words, the others as NAME=VALUE.
    for (const std::string &variable : napglowVariables()) {
        const std::size_t equals = variable.find('=');
        if (launcher == QemuUser)
            argv.insert(argv.end(), {"-E", variable});
        else if (launcher == ArmKernel)
            argv.push_back(variable);
        else
            argv.insert(argv.end(),
                        {"--setenv", variable.substr(0, equals), variable.substr(equals + 1)});
    }
    /* Inside the namespace: the program alone is limited, not the launcher. */
    if (descriptors != 0 && launcher == ArmKernel)
        argv.insert(argv.begin() + 1, {"-f", std::to_string(descriptors)});
    else if (descriptors != 0)
        argv.insert(argv.end(),
                    {"prlimit",
                     "--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors),
                     "--"});
    // valgrind goes directly before the program, so that it checks napglow and not the launcher or
    // prlimit.
    if (memcheckIt) {
        const std::vector<std::string> wrapper = memcheck();
        argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Launch NapglowRun::sharedLaunch(const std::string &runRoot) const
{
    const std::string &in = runRoot.empty() ? root : runRoot;
    Launch launch;
    // Output and call log are one file, so a test can check the order of the tool's lines and its
    // platform calls. The old file is removed, so that nothing of an earlier run is left in it;
    // that there may be none is no failure.
    launch.out = launch.callLog = in + "/io/out";
    launch.err = in + "/io/err";
    std::remove(launch.out.c_str());
    return launch;
}

Outcome NapglowRun::smallFileRun()
{
    // A root of its own inside the fixture's, so the settings file under test is left alone and
    // TearDown removes both. The 8192 bytes of filler are 128 whole lines, so the key line after
    // them begins at a line start.
    const std::string smallRoot = root + "/small";
    if (!makeRunRoot(smallRoot) ||
        !writeFixture(filledFile(ShortLines, 8192, "DiaplyTimeout = 30\n"),
                      smallRoot + settingsDir + settingsFile))
        return {-1, 0, 0};
    return runToFiles(command({"restore"}, true, smallRoot), sharedLaunch(smallRoot));
}

} // namespace e2e
