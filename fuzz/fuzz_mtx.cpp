// The MicroType Express decoder on arbitrary data. The first byte picks the stage: even, the
// rest is MTX data (all of KcFfMtxDecode); odd, the rest is three decompressed blocks for the
// CTF rebuild, the first two lengths (24 bits each, big-endian) before them. A decoded font must
// stay within the limit, be a font whose tables lie inside it, and sum to the checksum its
// adjustment promises; a refusal leaves no font.
#include <cstring>
#include <vector>
#include "KcFfMtx.h"
#include "KcFuzzSupport.h"

namespace {

void CheckFont(const std::vector<unsigned char>& font, size_t limit)
{
    if (font.size() > limit)
        KcFuzzFail("the decoded font is larger than the limit");
    if (font.size() < 12)
        KcFuzzFail("the decoded font has no offset table");
    const size_t tables = size_t(font[4]) << 8 | font[5];
    if (12 + 16 * tables > font.size())
        KcFuzzFail("the decoded font's directory runs past its end");
    for (size_t i = 0; i < tables; ++i) {
        const unsigned char* e = &font[12 + 16 * i];
        auto u32 = [e](size_t at) {
            return uint64_t(e[at]) << 24 | uint64_t(e[at + 1]) << 16 | uint64_t(e[at + 2]) << 8 | e[at + 3];
        };
        if (u32(8) + u32(12) > font.size())
            KcFuzzFail("a table of the decoded font runs past its end");
    }
    uint32_t sum = 0;
    for (size_t i = 0; i + 3 < font.size(); i += 4)
        sum += uint32_t(font[i]) << 24 | uint32_t(font[i + 1]) << 16 | uint32_t(font[i + 2]) << 8 | font[i + 3];
    if (font.size() % 4 != 0 || sum != 0xB1B0AFBAu)
        KcFuzzFail("the decoded font's checksum adjustment is wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> font;
    if ((data[0] & 1) == 0) {
        const KtFfMtxResult result = KcFfMtxDecode(data + 1, size - 1, font);
        if (result != KC_MTX_OK) {
            if (!font.empty())
                KcFuzzFail("a refused decode left a font");
            return 0;
        }
        CheckFont(font, KcFfMtxLimit(size - 1));
        return 0;
    }
    if (size < 7)
        return 0;
    const size_t first = size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
    const size_t second = size_t(data[4]) << 16 | size_t(data[5]) << 8 | data[6];
    const size_t rest = size - 7;
    if (first > rest || second > rest - first)
        return 0;
    const unsigned char* at = data + 7;
    const std::vector<unsigned char> ctf(at, at + first), push(at + first, at + first + second),
        code(at + first + second, data + size);
    const size_t limit = KcFfMtxLimit(size);
    if (KcFfCtfRebuild(ctf, push, code, limit, font) != KC_MTX_OK) {
        if (!font.empty())
            KcFuzzFail("a refused rebuild left a font");
        return 0;
    }
    CheckFont(font, limit);
    return 0;
}
