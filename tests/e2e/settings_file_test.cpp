/*
 * Whatever stands at the settings path, restore ends with a defined result,
 * in memory that does not grow with the file.
 */
#include <string>

#include "table.h"

namespace e2e
{
namespace
{

/*
 * A little above the address space that a run on an 8 KiB file needs (the
 * launcher's own, bubblewrap's, is 4 MiB), far below the files' sizes.
 */
const unsigned long smallAddressSpace = 8 * MiB;

const EndToEndCase settingsFileCases[] = {
    /* Hostile settings files: each ends with a defined result. */
    /* Memory is the same for any file: what the reader holds is one window. */
    {"Restore64MiBKeyOnLastLine",
     {"restore"},
     filledFile(ShortLines, 64 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"Restore256MiBKeyFirst",
     {"restore"},
     fileThenFiller(key30, ShortLines, 256 * MiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"Restore64MiBKeyOnLastLineUnderMemoryLimit",
     {"restore"},
     filledFile(ShortLines, 64 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    {"Restore256MiBKeyFirstUnderMemoryLimit",
     {"restore"},
     fileThenFiller(key30, ShortLines, 256 * MiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    {"RestoreAfterA1MiBLine",
     {"restore"},
     filledFile(OneLongLine, MiB, key30),
     restoreMode(30),
     30},
    {"RestoreNulBytesBeforeKey",
     {"restore"},
     filledFile(NulBytes, 4096, key30),
     restoreFailed,
     255},
    {"RestoreRandomBytes", {"restore"}, filledFile(RandomBytes, MiB, ""), restoreFailed, 255},
    {"RestoreKeyLineOf10000Bytes",
     {"restore"},
     file("DiaplyTimeout = 42;" + std::string(9981, '#')),
     restoreMode(42),
     42},
    {"RestoreDirectory", {"restore"}, directory, restoreFailed, 255},
    {"RestoreDanglingSymlink",
     {"restore"},
     symlinkTo("/nonexistent/ezx_system.cfg"),
     restoreFailed,
     255},
    /* Nothing at the path but a regular file is read, and nothing is waited for. */
    {"RestoreFifoWithoutWriter", {"restore"}, fifo, restoreFailed, 255},
    {"RestoreSymlinkToDevZero", {"restore"}, symlinkTo("/dev/zero"), restoreFailed, 255},
    {"RestoreSymlinkToATerminal", {"restore"}, symlinkTo("/dev/ptmx"), restoreFailed, 255},
    {"RestoreUnixSocket", {"restore"}, unixSocket, restoreFailed, 255},
    {"RestoreSymlinkLoop", {"restore"}, symlinkTo("ezx_system.cfg"), restoreFailed, 255},
    /* Holes read as NUL bytes, and the first NUL ends the text. */
    {"RestoreHoleOnly",
     {"restore"},
     sparseFile("", 4 * GiB),
     restoreFailed,
     255,
     SharedWithCalls,
     0,
     true},
    {"RestoreKeyThenAHoleOf1GiB",
     {"restore"},
     sparseFile(key30, GiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    /* Past 4 GiB by 10 bytes: a size cut to 32 bits would be 10. */
    {"RestoreKeyThenAHoleTo4GiBAnd10Bytes",
     {"restore"},
     sparseFile(key30, 4 * GiB + 10 - static_cast<off_t>(key30.size())),
     restoreMode(30),
     30,
     SharedWithCalls,
     0,
     true},
    {"RestoreKeyThenAHoleOf3GiB",
     {"restore"},
     sparseFile("DiaplyTimeout = 31", 3 * GiB),
     restoreMode(31),
     31},
    {"RestoreKeyThenAHoleUnderMemoryLimit",
     {"restore"},
     sparseFile(key30, GiB),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
    /* A value that is blank, or a number cut by the value buffer, is no value. */
    {"RestoreNothingAfterKeyCrLf", {"restore"}, file("DiaplyTimeout = \r\n"), restoreFailed, 255},
    {"RestoreBlanksOnly", {"restore"}, file("DiaplyTimeout =  \t \n"), restoreFailed, 255},
    {"RestoreNumberRunsIntoTheCut",
     {"restore"},
     file("DiaplyTimeout = " + std::string(97, ' ') + "300\n"),
     restoreFailed,
     255},
    {"RestoreNinetyNineBytesAreNotCut",
     {"restore"},
     file("DiaplyTimeout = " + std::string(97, '0') + "17\n"),
     restoreMode(17),
     17},
    /* sysfs reports 4096 bytes for this file and yields a few. */
    {"RestoreShorterThanItsSize",
     {"restore"},
     symlinkTo("/sys/devices/system/cpu/online"),
     restoreFailed,
     255},
    /* A sysfs file whose first read fails (loopback has no speed): no value, nothing read. */
    {"RestoreFirstReadFails",
     {"restore"},
     symlinkTo("/sys/class/net/lo/speed"),
     restoreFailed,
     255},
    {"RestoreLargerThanMemoryLimit",
     {"restore"},
     filledFile(ShortLines, 96 * MiB, key30),
     restoreMode(30),
     30,
     SharedWithCalls,
     smallAddressSpace},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(SettingsFile, NapglowEndToEnd, ::testing::ValuesIn(settingsFileCases),
                         caseName);

} // namespace e2e
