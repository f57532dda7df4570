#ifndef NAPGLOW_TESTS_FIXTURE_FOLDER_H
#define NAPGLOW_TESTS_FIXTURE_FOLDER_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

/*
 * A test's fixture folder, PREFIX.PID.XXXXXX in the folder in, named for
 * the process that made it. A test that is stopped before it can remove
 * its folder (Ctrl-C, a timeout, a crash) leaves it behind: each new folder
 * is made only after those whose process is gone have been removed, so no
 * run's folders stay for good, and a run beside it keeps its own.
 */

inline int removeFixtureEntry(const char *path, const struct stat * /* st */, int /* kind */,
                              struct FTW * /* walk */)
{
    (void)std::remove(path);
    return 0;
}

/*
 * Whether the folder name was left by a test that is gone: PREFIX.PID.XXXXXX
 * whose process has ended, or PREFIX.XXXXXX, which tests made before their
 * folders named their process.
 */
inline bool isLeftBehind(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size() + 1, prefix + ".") != 0)
        return false;
    const std::string rest = name.substr(prefix.size() + 1);
    if (rest.size() == 6 && rest.find('.') == std::string::npos)
        return true;
    char *end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    return *end == '.' && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

/* Removes a fixture folder and all it holds. */
inline void removeFixtureFolder(const std::string &path)
{
    (void)nftw(path.c_str(), removeFixtureEntry, 16, FTW_DEPTH | FTW_PHYS);
}

inline void removeLeftFixtures(const std::string &in, const std::string &prefix)
{
    DIR *folder = opendir(in.c_str());
    for (struct dirent *entry = folder != nullptr ? readdir(folder) : nullptr; entry != nullptr;
         entry = readdir(folder)) {
        if (isLeftBehind(entry->d_name, prefix))
            removeFixtureFolder(in + "/" + entry->d_name);
    }
    if (folder != nullptr)
        closedir(folder);
}

/* Makes a fixture folder in the folder in; "" on failure. */
inline std::string makeFixtureFolder(const std::string &in, const std::string &prefix)
{
    removeLeftFixtures(in, prefix);
    std::string templ = in + "/" + prefix + "." + std::to_string(getpid()) + ".XXXXXX";
    return mkdtemp(&templ[0]) != nullptr ? templ : "";
}

#endif
