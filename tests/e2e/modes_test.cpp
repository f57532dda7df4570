/*
 * Usage, parameter mode and restore mode: the lines, the platform calls and
 * the exit status of each.
 */
#include <string>

#include "table.h"

namespace e2e
{
namespace
{

// Each row gives a name, the arguments, the stored settings, the expected transcript and the exit
// status. The parent sees only the low eight bits of the value: 300 gives 300 - 256 = 44, and -5
// gives 256 - 5 = 251. Only the exact word restore selects restore mode; any other single argument
// is read as a number, so --help applies 0. A -1 given as argument is applied, but a stored -1
// ends as a failed restore, with 255 in both cases, so only the transcript tells them apart.
const EndToEndCase modeCases[] = {
    {"NoArgument", {}, stored30, usage, 254},
    {"TwoArguments", {"30", "40"}, stored30, usage, 254},
    {"RestoreAndMore", {"restore", "now"}, stored30, usage, 254},
    {"Number", {"30"}, file("DiaplyTimeout = 77\n"), paramMode(30), 30},
    {"MinusOneIsApplied", {"-1"}, noFile, paramMode(-1), 255},
    {"ZeroIsApplied", {"0"}, noFile, paramMode(0), 0},
    {"LowEightBitsReachTheParent", {"300"}, noFile, paramMode(300), 44},
    {"LeadingBlanksAndLetters", {"  45abc"}, noFile, paramMode(45), 45},
    {"EmptyArgument", {""}, stored30, paramMode(0), 0},
    {"RestoreInOtherCase", {"Restore"}, stored30, paramMode(0), 0},
    {"RestoreWithBlank", {"restore "}, stored30, paramMode(0), 0},
    {"RestoreWithLetter", {"restorex"}, stored30, paramMode(0), 0},
    {"OptionIsANumberToo", {"--help"}, stored30, paramMode(0), 0},
    {"OutOfRangeSaturates", {"99999999999"}, noFile, paramMode(2147483647), 255},
    {"Restore", {"restore"}, stored30, restoreMode(30), 30},
    {"RestoreCarriageReturns",
     {"restore"},
     file("a\r\nDiaplyTimeout = 30\r\n"),
     restoreMode(30),
     30},
    {"RestoreFirstOfTwo",
     {"restore"},
     file("DiaplyTimeout = 5\nDiaplyTimeout = 6\n"),
     restoreMode(5),
     5},
    {"RestoreNegative", {"restore"}, file("DiaplyTimeout = -5\n"), restoreMode(-5), 251},
    {"RestoreLowEightBits", {"restore"}, file("DiaplyTimeout = 300\n"), restoreMode(300), 44},
    {"RestoreNotANumber", {"restore"}, file("DiaplyTimeout = off\n"), restoreMode(0), 0},
    {"RestoreNoFile", {"restore"}, noFile, restoreFailed, 255},
    {"RestoreEmptyFile", {"restore"}, file(""), restoreFailed, 255},
    {"RestoreNoKey", {"restore"}, file("DiaplyTimeout=30\n"), restoreFailed, 255},
    {"RestoreKeyWithoutValue", {"restore"}, file("DiaplyTimeout = \n"), restoreFailed, 255},
    {"RestoreStoredMinusOne", {"restore"}, file("DiaplyTimeout = -1\n"), restoreFailed, 255},
};

} // namespace

// Every row runs as its own test of the shared fixture. The prefix Modes must differ from those of
// the fixture's other instantiations, and GoogleTest needs the names from caseName to be unique
// within this one.
INSTANTIATE_TEST_SUITE_P(Modes, NapglowEndToEnd, ::testing::ValuesIn(modeCases), caseName);

} // namespace e2e
