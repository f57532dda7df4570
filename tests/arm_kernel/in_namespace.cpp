/*
 * On the ARM kernel, what bubblewrap does for a run on this machine: runs
 * a program in a mount namespace of its own, with the fixture's folder of
 * a run's root bound read-only over /ezx_user, where napglow reads its
 * settings.
 *
 *   in_namespace [-D] [-f N] ROOT [NAME=VALUE]... PROGRAM [ARG]...
 *
 * -D puts an empty /dev in place (no /dev/null); -f N limits the program
 * to N open descriptors; NAME=VALUE is put into its environment. The
 * program replaces this one, so its status is the run's. A step that
 * fails ends it with 125 and says which on standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

const int failed = 125;

[[noreturn]] void fail(const char *step, const std::string &what)
{
    std::fprintf(stderr, "in_namespace: %s %s: %s\n", step, what.c_str(), std::strerror(errno));
    std::exit(failed);
}

void bindReadOnly(const std::string &from, const char *to)
{
    if (mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
        fail("bind", from);
    if (mount(nullptr, to, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        fail("remount read-only", to);
}

} // namespace

int main(int argc, char **argv)
{
    bool withoutDevices = false;
    long descriptors = 0;
    for (int option; (option = getopt(argc, argv, "+Df:")) != -1;) {
        if (option == 'D')
            withoutDevices = true;
        else if (option == 'f')
            descriptors = std::strtol(optarg, nullptr, 10);
        else
            return failed;
    }
    if (optind + 2 > argc) {
        std::fprintf(stderr,
                     "usage: in_namespace [-D] [-f N] ROOT [NAME=VALUE]... PROGRAM [ARG]...\n");
        return failed;
    }
    const std::string root = argv[optind++];
    if (unshare(CLONE_NEWNS) != 0)
        fail("unshare", "the mount namespace");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make private", "/");
    bindReadOnly(root + "/ezx_user", "/ezx_user");
    if (withoutDevices && mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        fail("mount an empty", "/dev");
    for (; optind < argc && std::strchr(argv[optind], '=') != nullptr; optind++) {
        if (putenv(argv[optind]) != 0)
            fail("set", argv[optind]);
    }
    const struct rlimit limit = {static_cast<rlim_t>(descriptors),
                                 static_cast<rlim_t>(descriptors)};
    if (descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0)
        fail("limit", "the descriptors");
    if (optind == argc) {
        std::fprintf(stderr, "in_namespace: no program to run\n");
        return failed;
    }
    execv(argv[optind], argv + optind);
    fail("run", argv[optind]);
}
