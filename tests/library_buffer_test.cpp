/*
 * What the platform library left in stdio's buffer for standard output (a
 * printf without fflush) goes out before the tool's next lines, where it
 * was printed, under the same rules; but only while no thread of the
 * library holds the stream, which the tool never waits for: then the lines
 * go out without it, and it follows with the next ones.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/output.h"
#include "writer_child.h"

namespace
{

const std::string libraryLine = "libezxpm: display sleep time set\n";
const std::string firstLine = "Restore mode, readed value 30\n";
const std::string secondLine = "Setting up LcdSleepTime to 30 ...\n";

void queue(const std::string &line)
{
    queueOutput(line.data(), line.size());
}

/* A thread of the library's that holds the stream until it is let go. */
pthread_mutex_t letGo = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t holding = PTHREAD_MUTEX_INITIALIZER;

void *holdTheStream(void * /* nothing */)
{
    flockfile(stdout);
    pthread_mutex_unlock(&holding);
    pthread_mutex_lock(&letGo);
    funlockfile(stdout);
    pthread_mutex_unlock(&letGo);
    return nullptr;
}

std::string printThenSend()
{
    prepareOutput();
    queue(firstLine);
    sendOutput();
    std::fputs(libraryLine.c_str(), stdout); /* in the first platform call */
    queue(secondLine);
    sendOutput();
    return "";
}

std::string printWhileAThreadHoldsTheStream()
{
    prepareOutput();
    std::fputs(libraryLine.c_str(), stdout);
    pthread_mutex_lock(&letGo);
    pthread_mutex_lock(&holding);
    pthread_t holder;
    if (pthread_create(&holder, nullptr, holdTheStream, nullptr) != 0)
        return "no thread";
    pthread_mutex_lock(&holding);
    queue(firstLine);
    sendOutput(); /* the stream is held: the lines go alone, at once */
    pthread_mutex_unlock(&letGo);
    pthread_join(holder, nullptr);
    queue(secondLine);
    sendOutput();
    return "";
}

TEST(LibraryBuffer, GoesOutBeforeTheNextLines)
{
    const WriterRun run = runWriter(printThenSend, false, 0);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "writer status " << run.status;
    EXPECT_EQ(run.written, firstLine + libraryLine + secondLine);
}

TEST(LibraryBuffer, HeldByAThreadIsNotWaitedFor)
{
    const WriterRun run = runWriter(printWhileAThreadHoldsTheStream, false, 0);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "writer status " << run.status << " (killed: it waited for the stream)";
    EXPECT_EQ(run.report, "");
    EXPECT_EQ(run.written, firstLine + libraryLine + secondLine);
}

} // namespace
