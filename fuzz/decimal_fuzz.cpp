/* Decimal reading of any byte string against the model. */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    if (readDecimal(text.c_str()) != modelDecimal(text))
        std::abort();
    return 0;
}
