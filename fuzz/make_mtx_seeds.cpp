// Writes the seeds of fuzz_mtx from a compressed Embedded OpenType file: its MTX data whole
// (first byte 0) and its three decompressed blocks (first byte 1, then the first two lengths).
// Usage: make_mtx_seeds FILE.eot OUT_PREFIX
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "KcFfMtx.h"

namespace {

bool Write(const std::string& path, const std::vector<unsigned char>& bytes)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> eot((std::istreambuf_iterator<char>(in)), {});
    if (eot.size() < 16)
        return 1;
    auto le32 = [&eot](size_t at) {
        return size_t(eot[at]) | size_t(eot[at + 1]) << 8 | size_t(eot[at + 2]) << 16 | size_t(eot[at + 3]) << 24;
    };
    if (le32(0) > eot.size() || le32(4) > le32(0))
        return 1;
    const std::vector<unsigned char> mtx(eot.begin() + static_cast<long>(le32(0) - le32(4)),
                                         eot.begin() + static_cast<long>(le32(0)));
    if (mtx.size() < 10)
        return 1;
    auto u24 = [&mtx](size_t at) { return size_t(mtx[at]) << 16 | size_t(mtx[at + 1]) << 8 | mtx[at + 2]; };
    const size_t starts[4] = {10, u24(4), u24(7), mtx.size()};
    std::vector<unsigned char> blocks[3];
    for (int i = 0; i < 3; ++i)
        if (starts[i + 1] < starts[i] || starts[i + 1] > mtx.size() ||
            KcFfLzcompDecode(mtx.data() + starts[i], starts[i + 1] - starts[i], mtx[0],
                             KcFfMtxLimit(mtx.size()), blocks[i]) != KC_MTX_OK)
            return 1;
    std::vector<unsigned char> whole = {0};
    whole.insert(whole.end(), mtx.begin(), mtx.end());
    std::vector<unsigned char> ctf = {1};
    for (int i = 0; i < 2; ++i)
        for (int shift = 16; shift >= 0; shift -= 8)
            ctf.push_back(static_cast<unsigned char>(blocks[i].size() >> shift));
    for (const std::vector<unsigned char>& block : blocks)
        ctf.insert(ctf.end(), block.begin(), block.end());
    const std::string prefix = argv[2];
    return Write(prefix + "-mtx", whole) && Write(prefix + "-ctf", ctf) ? 0 : 1;
}
