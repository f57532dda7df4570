/*
 * writeOutput's tests run the writer in a child process, whose standard
 * output is a pipe that the test reads, so that the budget, the signals and
 * the timer the writer takes over are the child's own.
 */
#ifndef NAPGLOW_TESTS_WRITER_CHILD_H
#define NAPGLOW_TESTS_WRITER_CHILD_H

#include <functional>
#include <string>

/* What a writer's run came to. */
struct WriterRun {
    std::string written; /* what standard output took, without what filled it */
    std::string report;  /* what the child's body returned */
    int status;          /* as waitpid gives it; killed with SIGKILL past the bound */
};

/* Long enough for any writer that works, and a bound on one that does not end. */
const int writerMilliseconds = 5000;

/*
 * Runs body in a child whose standard output is a pipe, filled to the brim
 * first when filled; it is read from drainAfterMs on, or, when that is
 * negative, once the child has ended.
 */
WriterRun runWriter(const std::function<std::string()> &body, bool filled, int drainAfterMs);

#endif
