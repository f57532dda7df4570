/*
 * The settings file reader on fuzzed file content: the input is written to a
 * temporary file and read back through the path-taking reader; the result
 * must be what the model finds. A leaked descriptor would soon make the
 * reader's open fail.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "models.h"
#include "settings/settings.h"

static std::string temporaryPath()
{
    char path[] = "/tmp/napglow-reader-fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = temporaryPath();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == NULL || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();

    const std::string content(reinterpret_cast<const char *>(data), size);
    if (readStoredTimeoutFrom(path.c_str()) != modelStoredTimeout(content))
        std::abort();
    return 0;
}
