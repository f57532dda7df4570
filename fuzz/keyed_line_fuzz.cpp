/*
 * findKeyedLine against the model, with everything drawn from the input:
 *   byte 0: occurrence n, as a signed byte
 *   byte 1: output capacity, 0 to 255
 *   byte 2: key length; then the key; the rest is the text.
 * The output is an exact-size heap buffer, so a write past it is caught, and
 * the text must come back unchanged. The result is the whole remainder's
 * length, or noKeyedLine when there is no such line, whatever the capacity.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "models.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int n = static_cast<std::int8_t>(data[0]);
    const std::size_t cap = data[1];
    std::size_t keyLength = data[2];
    data += 3;
    size -= 3;
    if (keyLength > size)
        keyLength = size;

    const std::string keyBytes(reinterpret_cast<const char *>(data), keyLength);
    const std::string key = keyBytes.substr(0, keyBytes.find('\0'));
    const std::string text(reinterpret_cast<const char *>(data + keyLength), size - keyLength);

    std::vector<char> textBuffer(text.begin(), text.end());
    textBuffer.push_back('\0');
    const std::vector<char> original = textBuffer;
    char *out = new char[cap];
    std::memset(out, '#', cap);

    const std::size_t length = findKeyedLine(textBuffer.data(), key.c_str(), n, out, cap);

    std::string remainder;
    const bool found = modelKeyedLine(text, key, n, &remainder);
    if (textBuffer != original || length != (found ? remainder.size() : noKeyedLine))
        std::abort();
    if (cap > 0) {
        const std::string expected = remainder.substr(0, cap - 1);
        if (std::memcmp(out, expected.c_str(), expected.size() + 1) != 0)
            std::abort();
    }
    delete[] out;
    return 0;
}
