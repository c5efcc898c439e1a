#include "kcogl/KcOglImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../kcutil/kcutil_test_util.h"
#include "kcogl_png_test_util.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

#include <zlib.h>

namespace {

using kcogl_test::PngImage;
using kcogl_test::ScratchPath;

// ---------------------------------------------------------------- sizes

TEST(KcOglImageHeaderTest, RowSizesByWidthAndFormat)
{
    struct Row {
        int width;
        int format;
        uint64_t unpadded;
        uint64_t padded;
    };
    const Row rows[] = {
        {1, KCOGL_IMAGE_FORMAT_GREY8, 1, 4},
        {4, KCOGL_IMAGE_FORMAT_GREY8, 4, 4},
        {5, KCOGL_IMAGE_FORMAT_GREY8, 5, 8},
        {3, KCOGL_IMAGE_FORMAT_GREY_ALPHA16, 6, 8},
        {1, KCOGL_IMAGE_FORMAT_RGB24, 3, 4},
        {3, KCOGL_IMAGE_FORMAT_RGB24, 9, 12},
        {4, KCOGL_IMAGE_FORMAT_BGR24, 12, 12},
        {5, KCOGL_IMAGE_FORMAT_BGR24, 15, 16},
        {3, KCOGL_IMAGE_FORMAT_RGBA32, 12, 12},
        {7, KCOGL_IMAGE_FORMAT_BGRA32, 28, 28},
        {0, KCOGL_IMAGE_FORMAT_RGBA32, 0, 0},
        {-1, KCOGL_IMAGE_FORMAT_RGB24, 0, 0},
        {INT_MIN, KCOGL_IMAGE_FORMAT_RGB24, 0, 0},
        {5, KCOGL_IMAGE_FORMAT_NONE, 0, 0},
        {5, 99, 0, 0},
        {-3, -3, 0, 0},
        // Far above 32 bits: nothing wraps.
        {INT_MAX, KCOGL_IMAGE_FORMAT_RGBA32, 4ull * INT_MAX, 4ull * INT_MAX},
        {INT_MAX, KCOGL_IMAGE_FORMAT_RGB24, 3ull * INT_MAX, 3ull * INT_MAX + 3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KcOglImageHeader::GetNonPaddedRowSize(row.width, row.format), row.unpadded)
            << row.width << " " << row.format;
        EXPECT_EQ(KcOglImageHeader::GetPaddedRowSize(row.width, row.format), row.padded)
            << row.width << " " << row.format;
    }
    // The row count comes first in the constructor.
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    EXPECT_EQ(header.GetHeight(), 2);
    EXPECT_EQ(header.GetWidth(), 3);
    EXPECT_EQ(header.GetNonPaddedImageSize(), 18u);
    EXPECT_EQ(header.GetPaddedImageSize(), 24u);
    const KcOglImageHeader huge(INT_MAX, INT_MAX, KCOGL_IMAGE_FORMAT_BGRA32);
    EXPECT_EQ(huge.GetNonPaddedImageSize(), 4ull * INT_MAX * INT_MAX);
    EXPECT_EQ(KcOglImageHeader(-2, 3, KCOGL_IMAGE_FORMAT_RGB24).GetPaddedImageSize(), 0u);
}

// ---------------------------------------------------------------- registration, persistence

class KcOglImageHeaderNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_blocks = KcUMemory::GetLiveBlocks();
        KcOglImageHeader::Initialise();
    }
    void TearDown() override
    {
        KcOglImageHeader::Terminate();
        EXPECT_FALSE(KcOglImageHeader::IsInitialised());
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), m_blocks);
    }
    size_t m_blocks = 0;
};

TEST_F(KcOglImageHeaderNodeTest, RegistrationIsCounted)
{
    const int type = KcOglImageHeader::GetClassType();
    ASSERT_TRUE(KcOglNode::IsTypeValid(type));
    EXPECT_STREQ(KcOglNode::GetTypeName(type), "KcOglImageHeader");
    EXPECT_EQ(KcOglNode::GetParentType(type), KcOglNode::m_class_type);
    KcOglImageHeader::Initialise();
    KcOglImageHeader::Terminate();
    EXPECT_TRUE(KcOglImageHeader::IsInitialised());
    EXPECT_EQ(KcOglImageHeader::GetClassType(), type);
}

TEST_F(KcOglImageHeaderNodeTest, CopiesAndRoundTrips)
{
    KcOglImageHeader* header = new KcOglImageHeader(7, 5, KCOGL_IMAGE_FORMAT_BGRA32);
    ASSERT_NE(header, nullptr);
    KcOglImageHeader* copy = new KcOglImageHeader(*header);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetRefCount(), 0);
    EXPECT_TRUE(copy->Equals(header));

    KcUWriteStream out;
    KcOglNode::Write(&out, header);
    out.WriteInt32(77);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcOglNode* read = KcOglNode::ReadChecked(&in, KcOglImageHeader::GetClassType());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(in.ReadInt32(), 77);
    EXPECT_FALSE(in.IsError());
    EXPECT_TRUE(read->Equals(header));

    const KcOglImageHeader other_format(7, 5, KCOGL_IMAGE_FORMAT_RGBA32);
    const KcOglImageHeader other_width(7, 6, KCOGL_IMAGE_FORMAT_BGRA32);
    EXPECT_FALSE(header->Equals(&other_format));
    EXPECT_FALSE(header->Equals(&other_width));
    delete read;
    delete copy;
    delete header;
}

TEST_F(KcOglImageHeaderNodeTest, HeadersThatDescribeNoImageAreNotRead)
{
    struct Row {
        int32_t width, height, format;
        bool read;
    };
    const Row rows[] = {{3, 2, KCOGL_IMAGE_FORMAT_RGB24, true},
                        {0, 0, KCOGL_IMAGE_FORMAT_NONE, true},
                        {-1, 2, KCOGL_IMAGE_FORMAT_RGB24, false},
                        {3, -2, KCOGL_IMAGE_FORMAT_RGB24, false},
                        {3, 2, KCOGL_IMAGE_FORMAT_LAST + 1, false},
                        {3, 2, -1, false}};
    for (const Row& row : rows) {
        KcUWriteStream out;
        out.WriteNat8(1);
        out.WriteString("KcOglImageHeader");
        out.WriteNat32(12);
        out.WriteInt32(row.width);
        out.WriteInt32(row.height);
        out.WriteInt32(row.format);
        out.WriteInt32(5);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcOglNode* read = KcOglNode::ReadChecked(&in, KcOglImageHeader::GetClassType());
        EXPECT_EQ(read != nullptr, row.read) << row.width << " " << row.height << " " << row.format;
        // A refused header damages only its own record.
        EXPECT_EQ(in.ReadInt32(), 5);
        EXPECT_FALSE(in.IsError());
        delete read;
    }
}

// ---------------------------------------------------------------- pixels in memory

TEST(KcOglImageConvertorTest, MemoryImagesByFormat)
{
    struct Row {
        KtOglImageFormat format;
        std::vector<uint8_t> pixels; // 2 × 1
        bool transparent;
    };
    const Row rows[] = {
        {KCOGL_IMAGE_FORMAT_GREY8, {0, 0}, false},
        {KCOGL_IMAGE_FORMAT_RGB24, {0, 0, 0, 0, 0, 0}, false},
        {KCOGL_IMAGE_FORMAT_BGR24, {0, 0, 0, 0, 0, 0}, false},
        {KCOGL_IMAGE_FORMAT_GREY_ALPHA16, {0, 255, 0, 255}, false},
        {KCOGL_IMAGE_FORMAT_GREY_ALPHA16, {255, 255, 0, 254}, true},
        {KCOGL_IMAGE_FORMAT_RGBA32, {0, 0, 0, 255, 9, 9, 9, 255}, false},
        {KCOGL_IMAGE_FORMAT_RGBA32, {0, 0, 0, 255, 255, 255, 255, 0}, true},
        // Colour bytes below 255 are not alpha.
        {KCOGL_IMAGE_FORMAT_BGRA32, {0, 1, 2, 255, 3, 4, 5, 255}, false},
        {KCOGL_IMAGE_FORMAT_BGRA32, {255, 255, 255, 128, 255, 255, 255, 255}, true},
    };
    for (const Row& row : rows) {
        const KcOglImageHeader header(1, 2, row.format);
        EXPECT_EQ(KcOglImageConvertor::IsTransparentImage(header, row.pixels.data(),
                                                          row.pixels.size()),
                  row.transparent)
            << row.format;
    }
}

TEST(KcOglImageConvertorTest, MemoryPixelsThatCannotBeExaminedCountAsTransparent)
{
    const uint8_t opaque[8] = {0, 0, 0, 255, 0, 0, 0, 255};
    const KcOglImageHeader rgba(1, 2, KCOGL_IMAGE_FORMAT_RGBA32);
    EXPECT_FALSE(KcOglImageConvertor::IsTransparentImage(rgba, opaque, 8));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(rgba, opaque, 7));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(rgba, nullptr, 8));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(
        KcOglImageHeader(1, 2, KCOGL_IMAGE_FORMAT_NONE), opaque, 8));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(
        KcOglImageHeader(1, 2, static_cast<KtOglImageFormat>(42)), opaque, 8));
    // No alpha channel: nothing to examine, opaque whatever the bytes.
    EXPECT_FALSE(KcOglImageConvertor::IsTransparentImage(
        KcOglImageHeader(1, 2, KCOGL_IMAGE_FORMAT_RGB24), nullptr, 0));
    // An image without pixels has none that are transparent.
    EXPECT_FALSE(KcOglImageConvertor::IsTransparentImage(
        KcOglImageHeader(0, 2, KCOGL_IMAGE_FORMAT_RGBA32), nullptr, 0));
}

// ---------------------------------------------------------------- files

class KcOglImageFileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
    }
    std::string Png(const std::string& name, const PngImage& image)
    {
        const std::string path = ScratchPath(name);
        m_paths.push_back(path);
        EXPECT_TRUE(kcogl_test::WritePng(path, image)) << name;
        return path;
    }
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = ScratchPath(name);
        m_paths.push_back(path);
        EXPECT_TRUE(kcogl_test::WriteBytes(path, bytes)) << name;
        return path;
    }
    static bool Transparent(const std::string& path)
    {
        // The header plays no part for files.
        const KcOglImageHeader header(0, 0, KCOGL_IMAGE_FORMAT_NONE);
        return KcOglImageConvertor::IsTransparentImage(header, path.c_str());
    }
    std::vector<std::string> m_paths;
};

TEST_F(KcOglImageFileTest, PngFilesAreDecoded)
{
    PngImage grey_key = kcogl_test::GreyPng();
    grey_key.has_colour_key = true;
    grey_key.colour_key.gray = 128; // one pixel has it
    PngImage grey_unused_key = kcogl_test::GreyPng();
    grey_unused_key.has_colour_key = true;
    grey_unused_key.colour_key.gray = 7;
    PngImage rgb_key = kcogl_test::RgbPng();
    rgb_key.has_colour_key = true;
    rgb_key.colour_key.red = 9;
    rgb_key.colour_key.green = 8;
    rgb_key.colour_key.blue = 7;

    // 16-bit alpha of 65534 must not round up to opaque.
    PngImage rgba16;
    rgba16.width = 1;
    rgba16.height = 1;
    rgba16.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba16.bit_depth = 16;
    rgba16.pixels = {0, 1, 0, 2, 0, 3, 0xFF, 0xFE};
    PngImage rgba16_opaque = rgba16;
    rgba16_opaque.pixels[7] = 0xFF;

    // Interlaced, the clear pixel is reached only in a late pass.
    PngImage interlaced;
    interlaced.width = 8;
    interlaced.height = 8;
    interlaced.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    interlaced.interlaced = true;
    interlaced.pixels.assign(8 * 8 * 2, 255);
    PngImage interlaced_clear = interlaced;
    interlaced_clear.pixels[(7 * 8 + 7) * 2 + 1] = 0;

    PngImage grey4; // packed 4-bit greys
    grey4.width = 3;
    grey4.height = 1;
    grey4.color_type = PNG_COLOR_TYPE_GRAY;
    grey4.bit_depth = 4;
    grey4.pixels = {0x1F, 0x80};

    struct Row {
        const char* name;
        PngImage image;
        bool transparent;
    };
    const Row rows[] = {
        {"rgba-clear.png", kcogl_test::RgbaPng(0), true},
        {"rgba-254.png", kcogl_test::RgbaPng(254), true},
        {"rgba-opaque.png", kcogl_test::RgbaPng(255), false},
        {"rgb.png", kcogl_test::RgbPng(), false},
        {"grey.png", kcogl_test::GreyPng(), false},
        {"grey4.png", grey4, false},
        {"palette-trns-used.png", kcogl_test::PalettePng(0, 2), true},
        {"palette-trns-unused.png", kcogl_test::PalettePng(0, 1), false},
        {"grey-key-used.png", grey_key, true},
        {"grey-key-unused.png", grey_unused_key, false},
        {"rgb-key-used.png", rgb_key, true},
        {"rgba16.png", rgba16, true},
        {"rgba16-opaque.png", rgba16_opaque, false},
        {"interlaced.png", interlaced, false},
        {"interlaced-clear.png", interlaced_clear, true},
    };
    kcutil_test::LogCapture log;
    for (const Row& row : rows)
        EXPECT_EQ(Transparent(Png(row.name, row.image)), row.transparent) << row.name;
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(KcOglImageFileTest, FilesThatCannotBeDecodedCountAsTransparent)
{
    // An opaque RGB image, damaged in three ways.
    const std::string good = Png("good.png", kcogl_test::RgbPng());
    ASSERT_FALSE(Transparent(good));
    const std::vector<uint8_t> bytes = kcogl_test::ReadBytes(good);
    ASSERT_GT(bytes.size(), 60u);
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    std::vector<uint8_t> flipped = bytes;
    flipped[bytes.size() - 20] ^= 0x5A; // inside IDAT: its CRC no longer matches
    std::vector<uint8_t> header_only(bytes.begin(), bytes.begin() + 33); // signature and IHDR

    // A PNG of 2^32 pixels is not decoded: its height is raised in IHDR (bytes 16-32: width,
    // height, ..., CRC) with the CRC made right again.
    PngImage wide;
    wide.width = 1u << 16;
    wide.height = 1;
    wide.color_type = PNG_COLOR_TYPE_GRAY;
    wide.pixels.assign(wide.width, 0);
    std::vector<uint8_t> huge = kcogl_test::ReadBytes(Png("wide.png", wide));
    ASSERT_GT(huge.size(), 33u);
    huge[20] = 0;
    huge[21] = 1;
    huge[22] = 0;
    huge[23] = 0;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"truncated.png", truncated},
        {"flipped.png", flipped},
        {"header-only.png", header_only},
        {"empty.png", {}},
        {"text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"gif.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"huge.png", huge},
    };
    kcutil_test::LogCapture log;
    for (const Row& row : rows) {
        const size_t logged = log.messages.size();
        EXPECT_TRUE(Transparent(File(row.name, row.bytes))) << row.name;
        EXPECT_GT(log.messages.size(), logged) << row.name;
    }
    EXPECT_NE(log.messages.back().find("too many pixels"), std::string::npos);
    EXPECT_TRUE(Transparent(ScratchPath("missing.png")));
    EXPECT_TRUE(Transparent(""));
    EXPECT_TRUE(KcOglImageConvertor::IsTransparentImage(KcOglImageHeader(), nullptr));
}

TEST_F(KcOglImageFileTest, FormatsWithoutAlphaAreOpaque)
{
    // JPEG by its start-of-image marker; BMP by its bit depth and compression.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    auto bmp = [](uint16_t bits, uint32_t compression) {
        std::vector<uint8_t> b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        b[14] = 40; // BITMAPINFOHEADER
        b[28] = static_cast<uint8_t>(bits);
        b[29] = static_cast<uint8_t>(bits >> 8);
        b[30] = static_cast<uint8_t>(compression);
        return b;
    };
    std::vector<uint8_t> core(26, 0); // BITMAPCOREHEADER
    core[0] = 'B';
    core[1] = 'M';
    core[14] = 12;
    core[24] = 8;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool transparent;
    };
    const Row rows[] = {
        {"photo.jpg", jpeg, false},        {"rgb24.bmp", bmp(24, 0), false},
        {"rle8.bmp", bmp(8, 1), false},    {"core.bmp", core, false},
        {"rgb32.bmp", bmp(32, 0), true},   {"bitfields.bmp", bmp(16, 3), true},
        {"short.bmp", {'B', 'M', 0}, true},
    };
    kcutil_test::LogCapture log;
    for (const Row& row : rows)
        EXPECT_EQ(Transparent(File(row.name, row.bytes)), row.transparent) << row.name;
}

} // namespace
