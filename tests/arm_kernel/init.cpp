/*
 * The init of a boot of the ARM kernel (boot.sh): sets up /proc and /dev,
 * runs the end-to-end runner with the environment that /boot/run.conf
 * gives it (NAME=VALUE lines: what is under test, and GTEST_FILTER, the
 * boot's rows), its output to the board's second serial port, which the
 * host keeps, and ends the boot when the runner ends. As process 1 it also
 * takes the status of every process whose parent is gone, as init does.
 * The last line on the port says that the rows ended, and how.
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

const char resultsPort[] = "/dev/ttyS1";
const char runConf[] = "/boot/run.conf";
const char runner[] = "/boot/napglow_e2e_test";
const char workFolder[] = "/work";
const std::size_t confSize = 16384;

void say(const char *line)
{
    (void)write(STDOUT_FILENO, line, std::strlen(line));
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

/* The results port in raw mode as descriptors 0-2: what the runner writes arrives as it is. */
bool openResultsPort()
{
    const int fd = open(resultsPort, O_RDWR | O_NOCTTY);
    struct termios raw;
    if (fd < 0 || tcgetattr(fd, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(fd, TCSANOW, &raw) == 0 && dup2(fd, 0) == 0 && dup2(fd, 1) == 1 &&
           dup2(fd, 2) == 2 && (fd <= 2 || close(fd) == 0);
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

/* Starts the runner; waits for it, taking the status of the orphans meanwhile; its status. */
int runRows()
{
    const pid_t rows = fork();
    if (rows == 0) {
        char *const argv[] = {const_cast<char *>(runner), nullptr};
        execv(runner, argv);
        _exit(127);
    }
    if (rows < 0)
        return -1;
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == rows)
            return status;
        if (ended < 0 && errno != EINTR)
            return -1;
    }
}

} // namespace

int main()
{
    if (!mountAll() || !openResultsPort()) {
        std::perror("napglow-kernel: /proc, /dev or the results port");
        endBoot();
    }
    if (!hasTimeCalls()) {
        say("napglow-kernel: this kernel has no 32-bit time calls (CONFIG_COMPAT_32BIT_TIME): "
            "glibc 2.3.2's nanosleep, sigwaitinfo and sigtimedwait fail with ENOSYS\n");
        endBoot();
    }
    if (!loadRunConf() || chdir(workFolder) != 0) {
        std::perror("napglow-kernel: the run's configuration");
        endBoot();
    }
    const int status = runRows();
    char last[96];
    if (status >= 0 && WIFEXITED(status))
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the rows ended with status %d\n",
                            WEXITSTATUS(status));
    else if (status >= 0 && WIFSIGNALED(status))
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the rows ended by signal %d\n",
                            WTERMSIG(status));
    else
        (void)std::snprintf(last, sizeof last, "napglow-kernel: the runner did not run\n");
    say(last);
    endBoot();
}
