/*
 * The init of a boot of the ARM kernel (board.sh): sets up /proc and /dev,
 * takes the environment that /boot/run.conf gives (NAME=VALUE lines), and
 * runs either the end-to-end runner (GTEST_FILTER: the boot's rows), its
 * output to the board's second serial port, or, when NAPGLOW_COMMAND
 * names one (words apart by blanks), that command, its standard output to
 * the second port and its standard error to the third (or to the second,
 * with NAPGLOW_ERRORS_WITH_OUTPUT). The host keeps the ports in files. The
 * last line (on the second port after the rows; on the console after a
 * command) says how it ended, and the boot ends with it. As process 1 it
 * also takes the status of every process whose parent is gone.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

const char outputPort[] = "/dev/ttyS1";
const char errorPort[] = "/dev/ttyS2";
const char runConf[] = "/boot/run.conf";
const char runner[] = "/boot/napglow_e2e_test";
const char workFolder[] = "/work";
const std::size_t confSize = 16384;
const std::size_t commandWords = 16;

void say(int fd, const char *line)
{
    (void)write(fd, line, std::strlen(line));
}

/* Ends the boot: qemu, started with -no-reboot, ends when the board resets. */
[[noreturn]] void endBoot()
{
    sync();
    reboot(RB_AUTOBOOT);
    for (;;)
        pause();
}

bool mountAll()
{
    return mount("proc", "/proc", "proc", 0, nullptr) == 0 &&
           mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) == 0 &&
           (mkdir("/dev/pts", 0755) == 0 || errno == EEXIST) &&
           mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666") == 0;
}

/* A serial port in raw mode, so that what is written arrives as it is, as descriptor to. */
bool openPort(const char *port, int to)
{
    const int fd = open(port, O_RDWR | O_NOCTTY);
    struct termios raw;
    if (fd < 0 || tcgetattr(fd, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(fd, TCSANOW, &raw) == 0 && dup2(fd, to) == to && (fd == to || close(fd) == 0);
}

/*
 * glibc 2.3.2 calls nanosleep, rt_sigtimedwait and sigwaitinfo with 32-bit
 * times, which a kernel without CONFIG_COMPAT_32BIT_TIME refuses.
 */
bool hasTimeCalls()
{
    const struct timespec none = {0, 0};
    return syscall(SYS_nanosleep, &none, nullptr) == 0 || errno != ENOSYS;
}

/* Puts each NAME=VALUE line of the run's configuration into the environment. */
bool loadRunConf()
{
    static char conf[confSize];
    const int fd = open(runConf, O_RDONLY);
    const ssize_t got = fd >= 0 ? read(fd, conf, sizeof conf - 1) : -1;
    if (fd >= 0)
        (void)close(fd);
    if (got < 0)
        return false;
    conf[got] = '\0';
    for (char *line = std::strtok(conf, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
        if (std::strchr(line, '=') != nullptr && putenv(line) != 0)
            return false;
    }
    return true;
}

/* Starts argv; waits for it, taking the status of the orphans meanwhile; its status. */
int run(char *const argv[])
{
    const pid_t started = fork();
    if (started == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    if (started < 0)
        return -1;
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == started)
            return status;
        if (ended < 0 && errno != EINTR)
            return -1;
    }
}

/* The last line: what ran (the rows, the run) and how it ended. */
void sayHowItEnded(int fd, const char *what, int status)
{
    char last[96];
    if (status >= 0 && WIFEXITED(status))
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the %s ended with status %d\n",
                            what, WEXITSTATUS(status));
    else if (status >= 0 && WIFSIGNALED(status))
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the %s ended by signal %d\n", what,
                            WTERMSIG(status));
    else
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the %s did not start\n", what);
    say(fd, last);
}

/* The command's words, in place, into argv; whether there was one. */
bool splitCommand(char *command, char *argv[])
{
    std::size_t count = 0;
    for (char *word = std::strtok(command, " "); word != nullptr && count + 1 < commandWords;
         word = std::strtok(nullptr, " "))
        argv[count++] = word;
    argv[count] = nullptr;
    return count > 0;
}

[[noreturn]] void runCommand(char *command)
{
    char *argv[commandWords];
    const int null = open("/dev/null", O_RDONLY);
    const bool together = std::getenv("NAPGLOW_ERRORS_WITH_OUTPUT") != nullptr;
    const int console = dup(STDOUT_FILENO);
    if (!splitCommand(command, argv) || null < 0 || dup2(null, 0) != 0 ||
        !openPort(outputPort, 1) || !openPort(together ? outputPort : errorPort, 2)) {
        std::perror("napglow-kernel: the command or its ports");
        endBoot();
    }
    sayHowItEnded(console, "run", run(argv));
    endBoot();
}

} // namespace

int main()
{
    if (!mountAll() || !loadRunConf()) {
        std::perror("napglow-kernel: /proc, /dev or the run's configuration");
        endBoot();
    }
    if (!hasTimeCalls()) {
        say(STDOUT_FILENO,
            "napglow-kernel: this kernel has no 32-bit time calls (CONFIG_COMPAT_32BIT_TIME): "
            "glibc 2.3.2's nanosleep, sigwaitinfo and sigtimedwait fail with ENOSYS\n");
        endBoot();
    }
    char *command = std::getenv("NAPGLOW_COMMAND");
    if (command != nullptr)
        runCommand(command);
    if (!openPort(outputPort, 0) || dup2(0, 1) != 1 || dup2(0, 2) != 2 || chdir(workFolder) != 0) {
        std::perror("napglow-kernel: the results port or the work folder");
        endBoot();
    }
    char *const argv[] = {const_cast<char *>(runner), nullptr};
    sayHowItEnded(STDOUT_FILENO, "rows", run(argv));
    endBoot();
}
