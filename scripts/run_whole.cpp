/*
 * run_whole COMMAND [ARG]...
 *
 * Runs COMMAND as one step of a script that must stop whole (steps.sh): in
 * a session of its own, with this process as its subreaper, so that every
 * process it starts stays a descendant of this one, whatever group or
 * session it moves to and whichever of its parents end first. When COMMAND
 * ends, and when this process is told to stop (SIGINT, SIGTERM or SIGHUP,
 * but one it was started ignoring; or its parent's end: the script killed
 * outright), what is left of it is
 * ended and taken before this process ends: COMMAND's process group gets
 * SIGTERM and a few seconds to end as it would when stopped (saying so
 * where it says so), then every descendant still there gets SIGKILL. Ends
 * with COMMAND's status (128 and the signal, for one that a signal ended),
 * or 130 when stopped.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const int stoppedStatus = 130;
const int notRunStatus = 127;
const int signalledBase = 128;
/* How long the step's group has to end by itself once it is stopped. */
const time_t graceSeconds = 5;

/* The parent of every process now running: pairs of (pid, parent). */
std::vector<std::pair<pid_t, pid_t>> processes()
{
    std::vector<std::pair<pid_t, pid_t>> found;
    DIR *proc = opendir("/proc");
    for (struct dirent *entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr;
         entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        std::FILE *stat = std::fopen(path, "r");
        if (stat == nullptr)
            continue;
        char line[512];
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        /* pid (name) state parent ...: the name may hold blanks and parentheses. */
        const char *afterName = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        if (afterName != nullptr && std::sscanf(afterName + 1, " %c %d", &state, &parent) == 2)
            found.push_back({pid, static_cast<pid_t>(parent)});
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

/* Every process below this one. */
std::vector<pid_t> descendants()
{
    const std::vector<std::pair<pid_t, pid_t>> all = processes();
    std::vector<pid_t> below = {getpid()};
    for (std::size_t next = 0; next < below.size(); next++) {
        for (const auto &process : all) {
            if (process.second == below[next])
                below.push_back(process.first);
        }
    }
    below.erase(below.begin());
    return below;
}

/* Takes the status of every child that has ended; the command's, if it has, into *status. */
void reapEnded(pid_t command, int *status, bool *ended)
{
    int reaped = 0;
    for (pid_t pid; (pid = waitpid(-1, &reaped, WNOHANG)) > 0;) {
        if (pid == command) {
            *status = reaped;
            *ended = true;
        }
    }
}

/* Kills every descendant and takes them all, until none is left. */
void endAll()
{
    for (;;) {
        const std::vector<pid_t> left = descendants();
        for (const pid_t pid : left)
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, left.empty() ? WNOHANG : 0) > 0)
            continue;
        if (left.empty() && (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD))
            return;
    }
}

int exitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : signalledBase + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_whole COMMAND [ARG]...\n");
        return notRunStatus;
    }
    const pid_t parent = getppid();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    /*
     * A stop that this process was started ignoring is no stop: a script run
     * in the background ignores SIGINT, one under nohup SIGHUP, and so do its
     * steps, as any command of it would.
     */
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_IGN)
            sigaddset(&watched, signal);
    }
    sigset_t found;
    sigprocmask(SIG_BLOCK, &watched, &found);
    const pid_t command = fork();
    if (command == 0) {
        sigprocmask(SIG_SETMASK, &found, nullptr);
        setsid();
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "run_whole: %s: %s\n", argv[1], std::strerror(errno));
        _exit(notRunStatus);
    }
    bool stopped = getppid() != parent;
    bool ended = command < 0;
    int status = 0;
    time_t deadline = 0;
    if (stopped && command > 0) {
        kill(-command, SIGTERM);
        deadline = std::time(nullptr) + graceSeconds;
    }
    while (!ended && (!stopped || std::time(nullptr) < deadline)) {
        const struct timespec tick = {1, 0};
        siginfo_t signal;
        const int taken = sigtimedwait(&watched, &signal, &tick);
        if (taken == SIGCHLD || taken < 0) {
            reapEnded(command, &status, &ended);
        } else if (!stopped) {
            stopped = true;
            kill(-command, SIGTERM);
            deadline = std::time(nullptr) + graceSeconds;
        }
    }
    endAll();
    if (stopped)
        return stoppedStatus;
    return command < 0 ? notRunStatus : exitStatus(status);
}
