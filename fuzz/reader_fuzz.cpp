/*
 * The settings file reader on fuzzed file content, against the whole-file
 * model. The first two input bytes place the rest near the edges of the
 * reader's window: byte 0 picks a filler (none, short lines, or one long line
 * without a line feed) and whether it ends before the first or the second
 * window boundary, byte 1 how many bytes before it. The content is written to
 * a temporary file that was removed at once and is read back through
 * /proc/self/fd, so that no run leaves a file behind. A leaked descriptor
 * would soon make the reader's open fail.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ctime>

#include <sys/time.h>
#include <unistd.h>

#include "models.h"
#include "settings/settings.h"

/*
 * The reader's clock runs an hour ahead: every input has stood for an hour,
 * as the settings file has at boot, so that no input waits for its write to
 * settle (a wait of 0.11 s each). When a file can be trusted is tested on
 * its own timeline.
 */
extern "C" int gettimeofday(struct timeval *__restrict now, void *__restrict /* zone */) noexcept
{
    struct timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    now->tv_sec = real.tv_sec + 3600;
    now->tv_usec = real.tv_nsec / 1000;
    return 0;
}

enum Filler { NoFiller, ShortLines, OneLongLine };

static int openUnlinkedFile()
{
    char path[] = "napglow-reader-fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || unlink(path) != 0)
        std::abort();
    return fd;
}

/* Filler that ends distance bytes before window boundary 1 or 2. */
static std::string makeFiller(std::uint8_t shape, std::uint8_t distance)
{
    const Filler filler = static_cast<Filler>((shape & 3) % 3);
    if (filler == NoFiller)
        return "";
    const std::size_t boundary = settingsWindowSize * (1 + ((shape >> 2) & 1));
    std::string text(boundary - distance, 'x');
    for (std::size_t i = 63; filler == ShortLines && i < text.size(); i += 64)
        text[i] = '\n';
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int fd = openUnlinkedFile();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (size < 2)
        return 0;
    const std::string content = makeFiller(data[0], data[1]) +
                                std::string(reinterpret_cast<const char *>(data + 2), size - 2);
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
        std::abort();

    if (readStoredTimeoutFrom(path.c_str()) != modelStoredTimeout(content))
        std::abort();
    return 0;
}
