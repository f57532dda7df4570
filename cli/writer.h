#ifndef NAPGLOW_CLI_WRITER_H
#define NAPGLOW_CLI_WRITER_H

#include <cstddef>
#include <cstdio>

/*
 * The writer: a process of the tool's own that writes a set of texts to
 * standard output and ends, so that the tool's own process never changes a
 * signal's action or a timer, and never takes a signal, whatever it writes
 * to: everything a write needs (every signal but SIGALRM blocked, SIGALRM
 * at its default action, an interval timer) is the writer's, and goes with
 * it. It holds no descriptor but standard output while a write waits,
 * runs no handler of the platform library's, is never stopped by job
 * control, and ends with the tool's process.
 */

/* One text for standard output. */
struct OutputPart {
    const char *text;
    std::size_t length;
};

/* How the texts went. */
enum WriterOutcome {
    writtenWhole,    /* every byte is out */
    outputRefused,   /* a write failed, or the budget ran out before all was out */
    writerNotStarted /* no writer could be started (the process limit, no memory): none is out */
};

/*
 * Writes the parts, in order, each whole, looping on short writes and
 * waiting for room in an output opened non-blocking. The writer's interval
 * timer is *budgetMicroseconds: its ring ends the writer, wherever it
 * stands. What the writer used is taken off *budgetMicroseconds. When a
 * part is handedOn's buffer, not NULL, that buffer is emptied in the
 * tool's process once the writer has its copy; if no writer starts, it
 * is left as it was.
 */
WriterOutcome writeInAWriter(const OutputPart *parts, std::size_t count, long *budgetMicroseconds,
                             FILE *handedOn);

/*
 * The same in the tool's own process, for an output that cannot block or
 * raise a signal; handedOn's buffer, when not NULL, is emptied after.
 */
WriterOutcome writeHere(const OutputPart *parts, std::size_t count, FILE *handedOn);

#endif
