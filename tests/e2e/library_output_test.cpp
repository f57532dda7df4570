/*
 * The platform library's own output: a library that prints to standard
 * output in its calls (with stdio, with or without fflush, or with
 * write(2), a line or a 64 KiB burst) never ends napglow and never holds it
 * up beyond what napglow's own lines may take, whatever standard output
 * is; on a healthy one, what it prints arrives in order between napglow's
 * lines. Once standard output has refused a line of napglow's, the
 * library's writes go to /dev/null.
 */
#include <csignal>
#include <string>
#include <vector>

#include "table.h"

namespace e2e
{
namespace
{

const std::string printedLine = "libezxpm: display sleep time ok\n";

std::string burstOfLines()
{
    std::string burst;
    for (int i = 0; i < 2048; i++)
        burst += printedLine;
    return burst;
}

/* How the stand-in prints, what its record says of it, and what it prints. */
struct PrintStyle {
    const char *name;
    const char *print;
    std::string note;
    std::string text;
    bool leftInBuffer; /* it stays in stdio's buffer until napglow hands it on */
};

const PrintStyle styles[] = {
    {"Stdio", "stdio", " printed by stdio", printedLine, true},
    {"Fflush", "fflush", " printed by fflush", printedLine, false},
    {"Write", "write", " printed by write: 32 of 32 bytes", printedLine, false},
    {"Burst", "burst", " printed by burst: 65536 of 65536 bytes", burstOfLines(), false},
};

/* A standard output, what the record names it at a call, and whether it holds a run up. */
struct Destination {
    const char *name;
    Output output;
    std::string kind; /* "": the record shares the file */
    bool healthy;     /* it takes every line: what it took is checked */
    bool stalls;      /* it takes nothing: napglow's second is spent on it */
};

const Destination destinations[] = {
    {"File", SharedWithCalls, "", true, false},
    {"Pipe", ReadPipe, "pipe", true, false},
    {"Terminal", ReadTerminal, "terminal", true, false},
    {"PipeWithoutReader", PipeWithoutReader, refusedOutput, false, false},
    {"ShutSocket", ShutSocket, refusedOutput, false, false},
    {"PastFileSizeLimit", PastFileSizeLimit, refusedOutput, false, false},
    {"DevFull", DevFull, refusedOutput, false, false},
    {"StalledPipe", StalledPipe, refusedOutput, false, true},
    {"StalledTerminal", StalledTerminal, refusedOutput, false, true},
    {"Closed", Closed, refusedOutput, false, false},
};

/*
 * A run takes napglow's second on an output that takes nothing, and no
 * more, beyond an 8 KiB run beside it; this is for the machine, far below
 * a run that waits on the library's write.
 */
const double machineSeconds = 1.5;
const double outputSeconds = 1;

const std::string paramLine = "Setup param mode, readed value 30\n";
const std::string settingUpLines = "Setting up LcdSleepTime to 30 ...\n" + banner;

/* A call: its record, and, where the record shares the file, what it printed, in order. */
std::string call(const PrintStyle &style, const Destination &to)
{
    const std::string record = platformCall(30, style.note, plainState, to.kind);
    if (!to.kind.empty())
        return record;
    return style.leftInBuffer ? record + style.text : style.text + record;
}

EndToEndCase row(const PrintStyle &style, const Destination &to, bool restore)
{
    EndToEndCase c = {std::string(restore ? "Restore" : "Param") + style.name + "To" + to.name,
                      {restore ? "restore" : "30"},
                      stored30,
                      "",
                      30,
                      to.output};
    const std::string once = call(style, to);
    const bool shared = to.kind.empty();
    if (restore)
        c.transcript = shared ? firstRestoreLine + once + settingUpLines + once : once + once;
    else
        c.transcript = shared ? paramLine + settingUpLines + once : once;
    if (to.healthy && !shared)
        c.lines = restore ? firstRestoreLine + style.text + settingUpLines + style.text
                          : paramLine + settingUpLines + style.text;
    c.print = style.print;
    c.maxSeconds = (to.stalls ? outputSeconds : 0) + machineSeconds;
    return c;
}

/*
 * A standard output that turns bad only while the library writes: its
 * reader took napglow's first line and went before the library's write.
 * The library's own write meets SIGPIPE as napglow was started with it, as
 * a plain program's would: by default it ends the run, in the first call.
 * What the library left in stdio's buffer, napglow hands on under its own
 * rules: the output is set aside, and the run goes on; at the last call,
 * the run ends with its value.
 */
EndToEndCase readerLeaves(const PrintStyle &style, bool restore, const std::string &transcript,
                          int status)
{
    EndToEndCase c = {std::string(restore ? "Restore" : "Param") + style.name +
                          "ToAPipeWhoseReaderLeavesAfterALine",
                      {restore ? "restore" : "30"},
                      stored30,
                      transcript,
                      status,
                      PipeReaderLeavesAfterALine};
    c.print = style.print;
    c.callMilliseconds = 200; /* the library writes after its reader has gone */
    return c;
}

/*
 * A standard output opened non-blocking, full once napglow's first line is
 * in, and read from 0.5 s after the first call on: what the library left in
 * stdio's buffer then waits for room, as napglow's lines do.
 */
EndToEndCase stdioToAFullNonBlockingPipe()
{
    const std::string printed = platformCall(30, styles[0].note, plainState, "pipe");
    EndToEndCase c = {
        "RestoreStdioToAFullNonBlockingPipe", {"restore"}, stored30, printed + printed, 30,
        NonBlockingPipeReadAfterTheFirstCall};
    c.lines = firstRestoreLine + printedLine + settingUpLines + printedLine;
    c.print = styles[0].print;
    c.maxSeconds = machineSeconds;
    return c;
}

const EndToEndCase readerLeavesRows[] = {
    readerLeaves(styles[2], true, "", endedBy + SIGPIPE),
    readerLeaves(styles[0], true,
                 platformCall(30, styles[0].note, plainState, "pipe") +
                     platformCall(30, styles[0].note, plainState, refusedOutput),
                 30),
    readerLeaves(styles[0], false, platformCall(30, styles[0].note, plainState, "pipe"), 30),
};

std::vector<EndToEndCase> printingRows()
{
    std::vector<EndToEndCase> rows;
    for (const Destination &to : destinations) {
        for (const PrintStyle &style : styles) {
            rows.push_back(row(style, to, false));
            rows.push_back(row(style, to, true));
        }
    }
    rows.push_back(stdioToAFullNonBlockingPipe());
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LibraryOutput, NapglowEndToEnd, ::testing::ValuesIn(printingRows()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(LibraryOutputTurnsBad, NapglowEndToEnd,
                         ::testing::ValuesIn(readerLeavesRows), caseName);

} // namespace e2e
