// Image transparency in builds without libpng (the Windows cross-build), which stand in for
// the libpng-based file tests there: a PNG file cannot be decoded and so counts as
// transparent, while the formats examined without a decoder, and pixels in memory, keep their
// exact answers.
#include "kcogl/KcOglImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ScratchFile(const char* name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool FileIsTransparent(const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = ScratchFile(name);
    EXPECT_TRUE(WriteBytes(path, bytes)) << path;
    const KcOglImageHeader header(0, 0, KCOGL_IMAGE_FORMAT_NONE);
    const bool transparent = KcOglImageConvertor::IsTransparentImage(header, path.c_str());
    std::remove(path.c_str());
    return transparent;
}

} // namespace

TEST(KcOglImageWithoutPngTest, FilesByKind)
{
    // A complete, valid, opaque 1 × 1 RGB PNG.
    const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0x10, 0x50, 0x30, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x61, 0x34, 0x66, 0x7D,
        0x72, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(FileIsTransparent("opaque.png", png));
    // JPEG has no alpha; a 24-bit uncompressed BMP neither.
    EXPECT_FALSE(FileIsTransparent("image.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}));
    std::vector<uint8_t> bmp(34, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40; // BITMAPINFOHEADER
    bmp[28] = 24; // bits per pixel
    EXPECT_FALSE(FileIsTransparent("image.bmp", bmp));
    EXPECT_TRUE(FileIsTransparent("unknown.bin", {1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(KcOglImageWithoutPngTest, MemoryImagesStayExact)
{
    const KcOglImageHeader rgba(1, 2, KCOGL_IMAGE_FORMAT_RGBA32);
    const uint8_t opaque[8] = {0, 0, 0, 255, 9, 9, 9, 255};
    const uint8_t one_below[8] = {0, 0, 0, 255, 9, 9, 9, 254};
    EXPECT_FALSE(KcOglImageConvertor::IsTransparentImage(rgba, opaque, 8));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(rgba, one_below, 8));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(rgba, opaque, 7));
}
