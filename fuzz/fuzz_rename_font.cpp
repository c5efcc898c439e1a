// RenameFont on arbitrary font bytes with a name taken from the input: the first byte gives the
// name's length in UTF-16 units (up to 63), the units follow, the font is the rest. A rename
// that succeeds must leave the font inside its buffer, grown by no more than the name table
// can take.
#include <cstdlib>
#include <cstring>
#include "KcFuzzSupport.h"
#include "kcplot/KcPlMemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    if (size < 1)
        return 0;
    const size_t units = data[0] % 64;
    if (size < 1 + 2 * units)
        return 0;
    char16_t name[64];
    for (size_t i = 0; i < units; ++i)
        name[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    const uint8_t* font = data + 1 + 2 * units;
    const uint32_t font_size = static_cast<uint32_t>(size - 1 - 2 * units);

    KcFuzzMemoryBound bound(size);
    uint32_t capacity = font_size ? font_size : 1;
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(capacity));
    if (!bytes)
        return 0;
    if (font_size)
        std::memcpy(bytes, font, font_size);
    uint32_t length = font_size;
    const bool renamed = RenameFont(KcUWideString(name, units), bytes, length, capacity);
    if (!renamed && length != font_size)
        KcFuzzFail("a failed rename changed the font's length");
    if (length > capacity)
        KcFuzzFail("the renamed font is longer than its buffer");
    // The font grows by a copy of its name table (under 65,536 bytes) and alignment.
    if (renamed && (length < font_size || length - font_size > 2 * 65536 + 16))
        KcFuzzFail("the renamed font grew by more than a name table");
    if (renamed && capacity > 2 * static_cast<uint64_t>(length) + 2 * 65536 + 16)
        KcFuzzFail("the rename allocated more than a small multiple of the font");
    std::free(bytes);
    return 0;
}
