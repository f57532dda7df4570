/*
 * The stand-in platform library's own table: each of its modes does what
 * its record says, so that a row that trusts the record trusts what
 * happened. Each row makes the calls in a process of its own, with the
 * stand-in's variables and what the row arranges around the calls (a
 * handler of the caller's, a timer, a signal or a stop of the stand-in's
 * helper while a call waits, a closed or small standard output), and reads
 * the record.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_folder.h"
#include "platform/ezxpm.h"

namespace
{

/* What a row arranges around the calls. */
enum Around {
    Nothing,
    CallerCatchesAlarm,     /* a SIGALRM handler of the caller's */
    RepeatingRingWaiting,   /* SIGALRM blocked, a repeating timer whose ring waits */
    AnotherSignalMeanwhile, /* SIGUSR1, caught, 100 ms into the call */
    HelperKilledMeanwhile,  /* the stand-in's helper gets SIGTERM 200 ms into the call */
    OutputClosed,           /* descriptor 1 closed */
    OutputOfAPage,          /* descriptor 1 a pipe of one page, non-blocking */
    CallersTimerMeanwhile,  /* the caller's interval timer rings 100 ms after the call */
    HolderMeanwhile,        /* a child that holds a copy of every descriptor for 0.6 s, 10 ms on */
    ChildSignalBlocked      /* SIGCHLD blocked */
};

struct StandInCase {
    const char *name;
    std::vector<const char *> variables; /* NAME=VALUE, besides EZXPM_LOG */
    Around around;
    int calls;
    std::string record;
    bool timerAfter = false; /* the record ends with how the interval timer stands after */
};

void PrintTo(const StandInCase &row, std::ostream *out)
{
    *out << row.name;
}

const std::string state = "SIGPIPE default, SIGXFSZ default, blocked none, pending none";

const StandInCase cases[] = {
    {"CallersHandlerIsCaught",
     {"EZXPM_LOG_STATE=1"},
     CallerCatchesAlarm,
     1,
     "PM_setupLcdSleepTime(30) [timer off, SIGALRM caught, " + state + "]\n"},
    {"ItsOwnHandlerIsItsOwn",
     {"EZXPM_LOG_STATE=1", "EZXPM_RING=kill", "EZXPM_RING_MS=100"},
     Nothing,
     2,
     "PM_setupLcdSleepTime(30) [timer off, SIGALRM default, " + state +
         "]\nring SI_USER from its helper, taken by its handler\n"
         "PM_setupLcdSleepTime(30) [timer off, SIGALRM its own, " +
         state + "]\n"},
    /* The kernel sets a repeating timer going again only once its ring is taken. */
    {"RepeatingTimerWithItsRingWaitingIsOn",
     {"EZXPM_LOG_STATE=1"},
     RepeatingRingWaiting,
     1,
     "PM_setupLcdSleepTime(30) [timer on, SIGALRM default, SIGPIPE default, SIGXFSZ default, "
     "blocked SIGALRM, pending SIGALRM]\n"},
    {"PauseWokenByAnotherSignalLeavesNoAlarm",
     {"EZXPM_WAIT=alarm_pause"},
     AnotherSignalMeanwhile,
     1,
     "PM_setupLcdSleepTime(30) woken by another signal\nafter the calls: timer off\n",
     true},
    {"PauseWokenByItsAlarm",
     {"EZXPM_WAIT=alarm_pause"},
     Nothing,
     1,
     "PM_setupLcdSleepTime(30) woken by its alarm\nafter the calls: timer off\n",
     true},
    /* The helper finds SIGALRM handled by default, as a program started there: its alarm ends it.
     */
    {"HelperOfACallerThatCatchesAlarm",
     {"EZXPM_WAIT=helper"},
     CallerCatchesAlarm,
     1,
     "helper found [SIGALRM default, SIGPIPE default, SIGXFSZ default, blocked none]\n"
     "PM_setupLcdSleepTime(30) helper ended by its alarm\n"},
    {"HelperEndedByAnotherSignal",
     {"EZXPM_WAIT=helper"},
     HelperKilledMeanwhile,
     1,
     "helper found [SIGALRM default, SIGPIPE default, SIGXFSZ default, blocked none]\n"
     "PM_setupLcdSleepTime(30) helper ended otherwise\n"},
    {"FflushToAClosedOutputFails",
     {"EZXPM_PRINT=fflush"},
     OutputClosed,
     1,
     "PM_setupLcdSleepTime(30) printed by fflush: failed\n"},
    {"WriteToAClosedOutputFails",
     {"EZXPM_PRINT=write"},
     OutputClosed,
     1,
     "PM_setupLcdSleepTime(30) printed by write: Bad file descriptor\n"},
    /* What the output took, not what was asked. */
    {"BurstTakenInPart",
     {"EZXPM_PRINT=burst"},
     OutputOfAPage,
     1,
     "PM_setupLcdSleepTime(30) printed by burst: 4096 of 65536 bytes\n"},
    /* Its thread takes any SIGALRM: the interval timer's is SI_KERNEL. */
    {"ThreadTakesTheTimersRing",
     {"EZXPM_RING=sigwait", "EZXPM_RING_MS=5000"},
     CallersTimerMeanwhile,
     1,
     "PM_setupLcdSleepTime(30)\nring SI_KERNEL, taken by its thread\n"},
    /* A later call waits for its thread to take the ring: the record keeps the order. */
    /* Its helper sees the end of its pipe once every copy of the library's end is closed. */
    {"PipeEndSeenAtOnce",
     {"EZXPM_MEANWHILE=pipe_helper", "EZXPM_RING_MS=100"},
     Nothing,
     2,
     "PM_setupLcdSleepTime(30)\nPM_setupLcdSleepTime(30) its helper saw the pipe's end at once\n"},
    {"PipeEndHeldByAnotherIsSeenLate",
     {"EZXPM_MEANWHILE=pipe_helper", "EZXPM_RING_MS=100"},
     HolderMeanwhile,
     2,
     "PM_setupLcdSleepTime(30)\nPM_setupLcdSleepTime(30) its helper saw the pipe's end late\n"},
    /* Its SIGCHLD handler takes its helper, which a later call ends; blocked, it never runs. */
    {"HandlerTakesItsHelper",
     {"EZXPM_MEANWHILE=chld_waits"},
     Nothing,
     2,
     "PM_setupLcdSleepTime(30)\nPM_setupLcdSleepTime(30) its handler took its helper\n"},
    {"HelperNotTakenWithoutItsHandler",
     {"EZXPM_MEANWHILE=chld_waits"},
     ChildSignalBlocked,
     2,
     "PM_setupLcdSleepTime(30)\nPM_setupLcdSleepTime(30) its helper was not taken\n"},
    {"LaterCallWaitsForItsThreadsRing",
     {"EZXPM_RING=sigwait", "EZXPM_RING_MS=100"},
     Nothing,
     2,
     "PM_setupLcdSleepTime(30)\nring SI_USER from its helper, taken by its thread\n"
     "PM_setupLcdSleepTime(30)\n"},
};

void callersHandler(int /* signal */) {}

void after(int ms, void (*act)())
{
    struct Later {
        int ms;
        void (*act)();
    };
    static Later later;
    later = {ms, act};
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void *) -> void * {
            usleep(static_cast<useconds_t>(later.ms) * 1000);
            later.act();
            return nullptr;
        },
        nullptr);
    pthread_detach(thread);
}

pid_t self;

/* The stand-in's helper: the child of this process. */
void killTheHelper()
{
    DIR *proc = opendir("/proc");
    for (struct dirent *entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr;
         entry = readdir(proc)) {
        const std::string stat = "/proc/" + std::string(entry->d_name) + "/stat";
        std::FILE *file = std::fopen(stat.c_str(), "r");
        char line[512] = "";
        if (file == nullptr)
            continue;
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char *rest = read ? std::strrchr(line, ')') : nullptr;
        char kind = 0;
        int parent = 0;
        if (rest != nullptr && std::sscanf(rest + 1, " %c %d", &kind, &parent) == 2 &&
            parent == self)
            kill(std::atoi(entry->d_name), SIGTERM);
    }
    if (proc != nullptr)
        closedir(proc);
}

void arrange(Around around)
{
    struct sigaction caught = {};
    caught.sa_handler = callersHandler;
    switch (around) {
    case Nothing:
        break;
    case CallerCatchesAlarm:
        sigaction(SIGALRM, &caught, nullptr);
        break;
    case RepeatingRingWaiting: {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
        const struct itimerval every = {{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, nullptr);
        usleep(20 * 1000);
        break;
    }
    case AnotherSignalMeanwhile:
        sigaction(SIGUSR1, &caught, nullptr);
        after(100, [] { kill(self, SIGUSR1); });
        break;
    case HelperKilledMeanwhile:
        after(200, killTheHelper);
        break;
    case OutputClosed:
        close(STDOUT_FILENO);
        break;
    case OutputOfAPage: {
        int ends[2];
        if (pipe(ends) == 0 && fcntl(ends[1], F_SETPIPE_SZ, 4096) >= 0 &&
            fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0)
            dup2(ends[1], STDOUT_FILENO);
        break;
    }
    case CallersTimerMeanwhile: {
        const struct itimerval once = {{0, 0}, {0, 100 * 1000}};
        setitimer(ITIMER_REAL, &once, nullptr);
        break;
    }
    case HolderMeanwhile:
        after(10, [] {
            if (fork() == 0) {
                usleep(600 * 1000);
                _exit(0);
            }
        });
        break;
    case ChildSignalBlocked: {
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        sigprocmask(SIG_BLOCK, &child, nullptr);
        break;
    }
    }
}

void appendToRecord(const std::string &path, const std::string &line)
{
    std::FILE *record = std::fopen(path.c_str(), "a");
    if (record != nullptr) {
        std::fputs(line.c_str(), record);
        std::fclose(record);
    }
}

/*
 * The calls, in a process and a process group of their own, which ends
 * itself and the stand-in's helpers with it; its record.
 */
std::string record(const StandInCase &row, const std::string &folder)
{
    const std::string path = folder + "/record";
    const pid_t calls = fork();
    if (calls == 0) {
        setpgid(0, 0);
        self = getpid();
        setenv("EZXPM_LOG", path.c_str(), 1);
        for (const char *variable : row.variables)
            putenv(const_cast<char *>(variable));
        arrange(row.around);
        for (int i = 0; i < row.calls; i++)
            PM_setupLcdSleepTime(30);
        usleep(300 * 1000); /* for what comes after the calls */
        if (row.timerAfter) {
            struct itimerval timer;
            getitimer(ITIMER_REAL, &timer);
            appendToRecord(path, std::string("after the calls: timer ") +
                                     (timerisset(&timer.it_value) ? "on" : "off") + "\n");
        }
        kill(0, SIGKILL); /* and its helpers */
    }
    int status = 0;
    waitpid(calls, &status, 0);
    std::FILE *file = std::fopen(path.c_str(), "r");
    std::string text;
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    if (file != nullptr)
        std::fclose(file);
    return text;
}

class StandIn : public ::testing::TestWithParam<StandInCase>
{
};

TEST_P(StandIn, RecordsWhatHappened)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string folder = makeFixtureFolder(here, "standin");
    ASSERT_NE(folder, "");
    EXPECT_EQ(record(GetParam(), folder), GetParam().record);
    removeFixtureFolder(folder);
}

INSTANTIATE_TEST_SUITE_P(Table, StandIn, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<StandInCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
