#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../kcogl/kcogl_png_test_util.h"
#include "../kcutil/kcutil_test_util.h"
#include "KcPlNodeConventions.h"
#include "KcPlTestUtil.h"
#include "kcogl/KcOglImage.h"
#include "kcutil/KcUTempFile.h"

namespace {

class KcPlImageBrushTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlImageBrush::Initialise();
    }
    void TearDown() override
    {
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
        KcPlImageBrush::Terminate();
        KcPlTest::TearDown();
    }
    std::string Png(const std::string& name, const kcogl_test::PngImage& png)
    {
        const std::string path = kcogl_test::ScratchPath(name);
        m_paths.push_back(path);
        EXPECT_TRUE(kcogl_test::WritePng(path, png)) << name;
        return path;
    }
    static KcUAutoRefPtr<KcPlImageBrush> NewBrush()
    {
        return KcUAutoRefPtr<KcPlImageBrush>(new KcPlImageBrush());
    }
    std::vector<std::string> m_paths;
};

// Reads a brush's contents directly, to see the state a failed read leaves.
class KcPlImageBrushReader : public KcPlImageBrush {
public:
    using KcPlImageBrush::ReadContents;
};

// The 3 × 2 RGB image most tests use: rows of 9 bytes, 12 when padded.
const std::vector<uint8_t> kRgbPixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                         10, 11, 12, 13, 14, 15, 16, 17, 18};

std::vector<uint8_t> PaddedRgbPixels(uint8_t pad)
{
    std::vector<uint8_t> padded(kRgbPixels.begin(), kRgbPixels.begin() + 9);
    padded.insert(padded.end(), 3, pad);
    padded.insert(padded.end(), kRgbPixels.begin() + 9, kRgbPixels.end());
    padded.insert(padded.end(), 3, pad);
    return padded;
}

std::wstring WideOf(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring(L"(null)");
}

// ---------------------------------------------------------------- hand-made streams

size_t BeginRecord(KcUWriteStream& out, const char* name)
{
    out.WriteNat8(1);
    out.WriteString(name);
    const size_t at = out.Tell();
    out.WriteNat32(0);
    return at;
}

void EndRecord(KcUWriteStream& out, size_t at)
{
    out.PatchNat32(at, static_cast<uint32_t>(out.Tell() - at - 4));
}

// Fields 1 to 6 with fixed values: no transform, opacity 0.75, view source (1, 2) 3 × 4,
// view destination (5, 6) 7 × 8, tile mode 2, tile offset 0.5.
void WriteFixedFields(KcUWriteStream& out)
{
    out.WriteBoolean(false);
    out.WriteFloat(0.75);
    for (int32_t v : {1, 2, 3, 4})
        out.WriteInt32(v);
    for (double v : {5.0, 6.0, 7.0, 8.0})
        out.WriteFloat(v);
    out.WriteEnum(2);
    out.WriteFloat(0.5);
}

struct ImagePart {
    bool header = true;
    int width = 3, height = 2, format = KCOGL_IMAGE_FORMAT_RGB24;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

// The brush's contents after the fixed fields: the file part (a path below 236, else a Boolean
// false), the header record and the pixels.
void WriteImagePart(KcUWriteStream& out, const KcUWideString& old_path, const ImagePart& image)
{
    if (out.GetFormatVersion() < KCU_FORMAT_VERSION_IMAGE_FILE_BYTES)
        out.WriteWideString(old_path);
    else
        out.WriteBoolean(false);
    if (!image.header) {
        out.WriteNat8(0);
        return;
    }
    const size_t at = BeginRecord(out, "KcOglImageHeader");
    out.WriteInt32(image.width);
    out.WriteInt32(image.height);
    out.WriteInt32(image.format);
    EndRecord(out, at);
    out.WriteNat32(image.count);
    out.WriteBytes(image.bytes.data(), image.bytes.size());
}

ImagePart NoHeader()
{
    ImagePart image;
    image.header = false;
    return image;
}

std::vector<uint8_t> HandMadeBrush(uint32_t version, const KcUWideString& old_path,
                                   const ImagePart& image)
{
    KcUWriteStream out(version);
    const size_t at = BeginRecord(out, "KcPlImageBrush");
    WriteFixedFields(out);
    WriteImagePart(out, old_path, image);
    EndRecord(out, at);
    return KcPlBytesOf(out);
}

KcUAutoRefPtr<KcPlImageBrush> ReadBrush(const std::vector<uint8_t>& bytes, int* error = nullptr)
{
    KcUReadStream in(bytes.data(), bytes.size());
    KcUAutoRefPtr<KcPlImageBrush> brush(static_cast<KcPlImageBrush*>(
        KcOglNode::ReadChecked(&in, KcPlImageBrush::GetClassType())));
    if (error)
        *error = in.GetErrorCode();
    return brush;
}

std::vector<uint8_t> BytesOf(const KcPlImageBrush* brush, uint32_t version)
{
    KcUWriteStream out(version);
    KcOglNode::Write(&out, brush);
    return KcPlBytesOf(out);
}

ImagePart PaddedRgb(uint8_t pad)
{
    ImagePart image;
    image.bytes = PaddedRgbPixels(pad);
    image.count = static_cast<uint32_t>(image.bytes.size());
    return image;
}

// ---------------------------------------------------------------- lifecycle and setters

TEST_F(KcPlImageBrushTest, ComponentRegistersTheBrushAndTheHeader)
{
    ASSERT_TRUE(KcPlImageBrush::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsTypeValid(KcPlImageBrush::GetClassType()));
    EXPECT_TRUE(KcOglImageHeader::IsInitialised());
    EXPECT_EQ(KcOglNode::GetParentType(KcPlImageBrush::GetClassType()),
              KcPlBrush::GetClassType());
    EXPECT_STREQ(KcOglNode::GetTypeName(KcPlImageBrush::GetClassType()), "KcPlImageBrush");
    KcPlImageBrush::Initialise();
    KcPlImageBrush::Terminate();
    EXPECT_TRUE(KcPlImageBrush::IsInitialised());
    EXPECT_TRUE(KcOglImageHeader::IsInitialised());
    EXPECT_EQ(NewBrush()->GetBrushType(), KcPlBrush::IMAGE_BRUSH);
}

TEST_F(KcPlImageBrushTest, DefaultsAndSettersThatRefuse)
{
    KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
    EXPECT_EQ(brush->GetTransform(), nullptr);
    EXPECT_EQ(brush->GetOpacityFactor(), 1.0);
    EXPECT_EQ((*brush->GetViewSourceSize())[0], 0);
    EXPECT_EQ((*brush->GetViewDestinationSize())[1], 0.0);
    EXPECT_EQ(brush->GetTileMode(), KT_PLOT_BRUSH_TILE_MODE_DEFAULT);
    EXPECT_EQ(brush->GetImageFile(), nullptr);
    EXPECT_EQ(brush->GetImageHeader(), nullptr);
    EXPECT_EQ(brush->GetImageBuffer(), nullptr);
    EXPECT_FALSE(brush->IsTransparent());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Opacity {
        double value;
        bool stored;
    };
    for (const Opacity& row : {Opacity{0.5, true}, Opacity{0.0, true}, Opacity{1.0, true},
                               Opacity{-0.001, false}, Opacity{1.0001, false},
                               Opacity{nan, false}, Opacity{inf, false}, Opacity{-inf, false}}) {
        brush->SetOpacityFactor(0.25);
        brush->SetOpacityFactor(row.value);
        EXPECT_EQ(brush->GetOpacityFactor(), row.stored ? row.value : 0.25) << row.value;
    }

    struct Source {
        int size[2];
        bool stored;
    };
    const int origin[2] = {-5, -7};
    for (const Source& row : {Source{{1, 1}, true}, Source{{640, 480}, true},
                              Source{{0, 10}, false}, Source{{-1, 10}, false},
                              Source{{10, 0}, false}, Source{{INT_MIN, 1}, false}}) {
        KcUAutoRefPtr<KcPlImageBrush> fresh = NewBrush();
        fresh->SetViewSource(origin, row.size);
        EXPECT_EQ((*fresh->GetViewSourceSize())[0], row.stored ? row.size[0] : 0);
        EXPECT_EQ((*fresh->GetViewSourceSize())[1], row.stored ? row.size[1] : 0);
        EXPECT_EQ((*fresh->GetViewSourceOrigin())[1], row.stored ? -7 : 0);
    }

    struct Destination {
        double size[2];
        bool stored;
    };
    const double d_origin[2] = {-1.5, 2.5};
    for (const Destination& row :
         {Destination{{0.5, 2.0}, true}, Destination{{0.0, 1.0}, false},
          Destination{{1.0, -1.0}, false}, Destination{{nan, 1.0}, false},
          Destination{{1.0, nan}, false}}) {
        KcUAutoRefPtr<KcPlImageBrush> fresh = NewBrush();
        fresh->SetViewDestination(d_origin, row.size);
        EXPECT_EQ((*fresh->GetViewDestinationSize())[0], row.stored ? row.size[0] : 0.0);
        EXPECT_EQ((*fresh->GetViewDestinationOrigin())[0], row.stored ? -1.5 : 0.0);
    }
    brush->SetViewSource(nullptr, nullptr);
    brush->SetViewDestination(nullptr, d_origin);
    brush->SetTransform(nullptr);
    EXPECT_EQ(brush->GetTransform(), nullptr);
}

TEST_F(KcPlImageBrushTest, FileImagesHoldTheCallersPath)
{
    // Non-ASCII, and a character beyond the basic plane.
    const KcUWideString path(u"/no/such/dir/bild-\u00e4-\U0001F600.png");
    KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
    brush->SetImageFromFile(KcUWideString());
    brush->SetImageFromFile(KcUWideString(u"/tmp/a\0b.png", 12));
    EXPECT_EQ(brush->GetImageFile(), nullptr);
    brush->SetImageFromFile(path);
    EXPECT_EQ(WideOf(brush->GetImageFile()), L"/no/such/dir/bild-\u00e4-\U0001F600.png");
    brush->SetImageFromFile(KcUWideString(u"/other.png"));
    EXPECT_EQ(WideOf(brush->GetImageFile()), L"/other.png");
    // A file image is never replaced by a memory image.
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    brush->SetImageFromMemory(&header, kRgbPixels.data());
    EXPECT_EQ(brush->GetImageHeader(), nullptr);
    EXPECT_EQ(brush->GetImageBuffer(), nullptr);

    // Out of memory: the old file stays.
    KcUMemory::FailNthAllocation(1);
    brush->SetImageFromFile(path);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(WideOf(brush->GetImageFile()), L"/other.png");

    // The caller's file is never deleted by the brush.
    const std::string real = Png("kept.png", kcogl_test::RgbPng());
    brush->SetImageFromFile(KcUWideString::FromUTF8(real.c_str()));
    brush.Clear();
    EXPECT_EQ(::access(real.c_str(), F_OK), 0);
}

TEST_F(KcPlImageBrushTest, MemoryImagesAreCopiedAndReuseTheirBuffer)
{
    KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
    KcOglImageHeader* header = new KcOglImageHeader(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    std::vector<uint8_t> pixels = kRgbPixels;
    brush->SetImageFromMemory(nullptr, pixels.data());
    brush->SetImageFromMemory(header, nullptr);
    EXPECT_EQ(brush->GetImageHeader(), nullptr);
    brush->SetImageFromMemory(header, pixels.data());
    ASSERT_NE(brush->GetImageHeader(), nullptr);
    EXPECT_NE(brush->GetImageHeader(), header);
    EXPECT_TRUE(brush->GetImageHeader()->Equals(header));
    // The caller keeps its own header and data.
    delete header;
    pixels.assign(pixels.size(), 0);
    ASSERT_NE(brush->GetImageBuffer(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(brush->GetImageBuffer(), brush->GetImageBuffer() + 18),
              kRgbPixels);

    // An image of the same size (18 bytes of grey) reuses the buffer and ends with its bytes.
    const unsigned char* buffer = brush->GetImageBuffer();
    const KcOglImageHeader grey(3, 6, KCOGL_IMAGE_FORMAT_GREY8);
    std::vector<uint8_t> grey_pixels(18, 0x42);
    brush->SetImageFromMemory(&grey, grey_pixels.data());
    EXPECT_EQ(brush->GetImageBuffer(), buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 18), grey_pixels);
    EXPECT_EQ(brush->GetImageHeader()->GetFormat(), KCOGL_IMAGE_FORMAT_GREY8);

    // The brush's own header and buffer as arguments keep the image as it is.
    brush->SetImageFromMemory(brush->GetImageHeader(), brush->GetImageBuffer());
    EXPECT_EQ(std::vector<uint8_t>(brush->GetImageBuffer(), brush->GetImageBuffer() + 18),
              grey_pixels);
    EXPECT_EQ(brush->GetImageHeader()->GetWidth(), 6);

    // Out of memory for the header copy, or for a buffer of a new size: the old image stays.
    const KcOglImageHeader rgba(1, 1, KCOGL_IMAGE_FORMAT_RGBA32);
    const uint8_t one[4] = {1, 2, 3, 4};
    for (uint64_t nth : {1u, 2u}) {
        KcUMemory::FailNthAllocation(nth);
        brush->SetImageFromMemory(&rgba, one);
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(brush->GetImageHeader()->GetFormat(), KCOGL_IMAGE_FORMAT_GREY8) << nth;
        EXPECT_EQ(brush->GetImageBuffer(), buffer) << nth;
    }
    brush->SetImageFromMemory(&rgba, one);
    EXPECT_EQ(std::memcmp(brush->GetImageBuffer(), one, 4), 0);
    // A memory image is never replaced by a file image.
    brush->SetImageFromFile(KcUWideString(u"/x.png"));
    EXPECT_EQ(brush->GetImageFile(), nullptr);
}

TEST_F(KcPlImageBrushTest, HeadersWithoutPixelsOrTooLargeAreRefusedBeforeAllocating)
{
    struct Row {
        int height, width, format;
    };
    const Row rows[] = {
        {INT_MAX, INT_MAX, KCOGL_IMAGE_FORMAT_RGBA32},
        {16385, 16384, KCOGL_IMAGE_FORMAT_RGBA32}, // 1 GiB + 64 KiB
        {16385, 65536, KCOGL_IMAGE_FORMAT_RGBA32}, // 2^32 + 2^18: 256 KiB if cut to 32 bits
        {0, 5, KCOGL_IMAGE_FORMAT_RGB24},
        {5, 0, KCOGL_IMAGE_FORMAT_RGB24},
        {-1, 5, KCOGL_IMAGE_FORMAT_RGB24},
        {5, -1, KCOGL_IMAGE_FORMAT_RGB24},
        {2, 2, KCOGL_IMAGE_FORMAT_NONE},
        {2, 2, 42},
    };
    // Far fewer bytes than any of the headers claims: reading them would overrun.
    const std::vector<uint8_t> pixels(16, 0);
    for (const Row& row : rows) {
        const KcOglImageHeader header(row.height, row.width,
                                      static_cast<KtOglImageFormat>(row.format));
        KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
        const uint64_t allocations = KcUMemory::GetAllocationCount();
        brush->SetImageFromMemory(&header, pixels.data());
        EXPECT_EQ(KcUMemory::GetAllocationCount(), allocations) << row.height << "x" << row.width;
        EXPECT_EQ(brush->GetImageHeader(), nullptr);
        EXPECT_EQ(brush->GetImageBuffer(), nullptr);
    }
    EXPECT_EQ(KcPlImageBrush::MAX_IMAGE_SIZE, uint64_t(1) << 30);
}

// ---------------------------------------------------------------- equality

TEST_F(KcPlImageBrushTest, EqualityFieldByField)
{
    const double matrix[9] = {1, 0, 0, 0, 1, 0, 3, 4, 1};
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    auto make = [&](int change) {
        KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
        const int src_origin[2] = {1, change == 3 ? 9 : 2};
        const int src_size[2] = {3, 4};
        const double dst_origin[2] = {5, 6};
        const double dst_size[2] = {7, change == 4 ? 9.5 : 8};
        std::vector<uint8_t> pixels = kRgbPixels;
        if (change == 8)
            pixels[17] ^= 1;
        if (change != 1)
            brush->SetTransform(matrix);
        brush->SetOpacityFactor(change == 2 ? 0.5 : 0.75);
        brush->SetViewSource(src_origin, src_size);
        brush->SetViewDestination(dst_origin, dst_size);
        brush->SetTileMode(static_cast<KtPlotBrushTileMode>(change == 5 ? 3 : 2));
        brush->SetTileOffset(change == 6 ? 1.0 : 0.5);
        // 18 bytes either way, so only the header differs.
        const KcOglImageHeader grey(3, 6, KCOGL_IMAGE_FORMAT_GREY8);
        if (change != 9)
            brush->SetImageFromMemory(change == 7 ? &grey : &header, pixels.data());
        return brush;
    };
    KcUAutoRefPtr<KcPlImageBrush> base = make(0);
    EXPECT_TRUE(base->Equals(make(0).GetPtr()));
    const char* names[] = {"", "transform", "opacity", "source", "destination", "tile mode",
                           "tile offset", "header", "pixels", "no image"};
    for (int change = 1; change <= 9; ++change) {
        KcUAutoRefPtr<KcPlImageBrush> other = make(change);
        EXPECT_FALSE(base->Equals(other.GetPtr())) << names[change];
        EXPECT_FALSE(other->Equals(base.GetPtr())) << names[change];
    }
    // Files are equal only as one object: two brushes of one path differ.
    KcUAutoRefPtr<KcPlImageBrush> a = NewBrush(), b = NewBrush();
    a->SetImageFromFile(KcUWideString(u"/same.png"));
    b->SetImageFromFile(KcUWideString(u"/same.png"));
    EXPECT_FALSE(a->Equals(b.GetPtr()));
    EXPECT_TRUE(a->Equals(a.GetPtr()));
    EXPECT_TRUE(NewBrush()->Equals(NewBrush().GetPtr()));
}

// ---------------------------------------------------------------- persistence

TEST_F(KcPlImageBrushTest, MemoryImagesRoundTripAtEveryLayout)
{
    const double matrix[9] = {0, 1, 0, -1, 0, 0, 10, 20, 1};
    const int src_origin[2] = {-1, 2}, src_size[2] = {3, 4};
    const double dst_origin[2] = {0.25, -8}, dst_size[2] = {100, 50};
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
    brush->SetTransform(matrix);
    brush->SetOpacityFactor(0.125);
    brush->SetViewSource(src_origin, src_size);
    brush->SetViewDestination(dst_origin, dst_size);
    brush->SetTileMode(static_cast<KtPlotBrushTileMode>(4));
    brush->SetTileOffset(-2.5);
    brush->SetImageFromMemory(&header, kRgbPixels.data());

    KcUAutoRefPtr<KcPlImageBrush> file = KcPlRoundTripFile(brush.GetPtr(), "image-brush.kcn");
    ASSERT_TRUE(file.IsNonNull());
    EXPECT_TRUE(file->Equals(brush.GetPtr()));
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_TEXT_OUTLINE),
        uint32_t(KCU_FORMAT_VERSION_IMAGE_FILE_BYTES)}) {
        KcUAutoRefPtr<KcPlImageBrush> read = KcPlRoundTrip(brush.GetPtr(), version);
        ASSERT_TRUE(read.IsNonNull()) << version;
        EXPECT_TRUE(read->Equals(brush.GetPtr())) << version;
        EXPECT_EQ(std::vector<uint8_t>(read->GetImageBuffer(), read->GetImageBuffer() + 18),
                  kRgbPixels)
            << version;
        EXPECT_EQ((*read->GetTransform())[3], -1.0);
        EXPECT_EQ(read->GetTileMode(), 4);
    }
    // The newest layout ends with the byte count and the unpadded rows.
    const std::vector<uint8_t> bytes = BytesOf(brush.GetPtr(), KCU_FORMAT_VERSION_CURRENT);
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 22, bytes.end() - 18),
              (std::vector<uint8_t>{18, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 18, bytes.end()), kRgbPixels);
}

TEST_F(KcPlImageBrushTest, WhatFollowsTheHeader)
{
    // No header: the null record is the last byte. A header without pixels: a count of 0.
    const std::vector<uint8_t> plain = BytesOf(NewBrush().GetPtr(), KCU_FORMAT_VERSION_CURRENT);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), 0);
    KcUAutoRefPtr<KcPlImageBrush> fixed = ReadBrush(HandMadeBrush(238, {}, NoHeader()));
    ASSERT_TRUE(fixed.IsNonNull());
    EXPECT_EQ(fixed->GetOpacityFactor(), 0.75);
    EXPECT_EQ((*fixed->GetViewSourceOrigin())[1], 2);
    EXPECT_EQ((*fixed->GetViewDestinationSize())[1], 8.0);
    EXPECT_EQ(BytesOf(fixed.GetPtr(), 238), HandMadeBrush(238, {}, NoHeader()));

    ImagePart no_pixels;
    const std::vector<uint8_t> hand = HandMadeBrush(238, {}, no_pixels);
    KcUAutoRefPtr<KcPlImageBrush> read = ReadBrush(hand);
    ASSERT_TRUE(read.IsNonNull());
    ASSERT_NE(read->GetImageHeader(), nullptr);
    EXPECT_EQ(read->GetImageBuffer(), nullptr);
    EXPECT_EQ(BytesOf(read.GetPtr(), 238), hand);
    read->SetOpacityFactor(1.0);
    EXPECT_FALSE(read->IsTransparent()); // no pixels to draw from
}

TEST_F(KcPlImageBrushTest, OldLayoutsReadAPathAndPaddedRows)
{
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1),
        uint32_t(KCU_FORMAT_VERSION_IMAGE_FILE_BYTES - 1)}) {
        // Padded rows are repacked; whatever the padding held is dropped.
        KcUAutoRefPtr<KcPlImageBrush> memory =
            ReadBrush(HandMadeBrush(version, {}, PaddedRgb(0xEE)));
        ASSERT_TRUE(memory.IsNonNull()) << version;
        EXPECT_EQ(memory->GetImageFile(), nullptr) << "an empty path names no file";
        ASSERT_NE(memory->GetImageBuffer(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(memory->GetImageBuffer(), memory->GetImageBuffer() + 18),
                  kRgbPixels)
            << version;
        EXPECT_EQ(memory->GetOpacityFactor(), 0.75);
        EXPECT_EQ(memory->GetTileOffset(), 0.5);
        // Written again, it takes the newest layout: unpadded rows.
        KcUAutoRefPtr<KcPlImageBrush> rewritten = KcPlRoundTrip(memory.GetPtr());
        ASSERT_TRUE(rewritten.IsNonNull());
        EXPECT_TRUE(rewritten->Equals(memory.GetPtr()));

        // A path names the caller's file, which reading does not copy.
        const std::string png = Png("old-" + std::to_string(version) + ".png",
                                    kcogl_test::RgbaPng(0));
        const KcUWideString path = KcUWideString::FromUTF8(png.c_str());
        const std::vector<uint8_t> with_path = HandMadeBrush(version, path, NoHeader());
        KcUAutoRefPtr<KcPlImageBrush> file = ReadBrush(with_path);
        ASSERT_TRUE(file.IsNonNull());
        EXPECT_EQ(KcUWideString(file->GetImageFile()), path);
        EXPECT_EQ(file->GetImageHeader(), nullptr);
        file->SetOpacityFactor(1.0);
        EXPECT_TRUE(file->IsTransparent());
        file.Clear();
        EXPECT_EQ(::access(png.c_str(), F_OK), 0);
    }
}

TEST_F(KcPlImageBrushTest, FileImagesTravelWithTheStream)
{
    const std::string clear = Png("travel-clear.png", kcogl_test::RgbaPng(0));
    const std::string opaque = Png("travel-opaque.png", kcogl_test::RgbPng());
    for (const std::string& png : {clear, opaque}) {
        KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
        brush->SetImageFromFile(KcUWideString::FromUTF8(png.c_str()));
        KcUAutoRefPtr<KcPlImageBrush> memory = KcPlRoundTrip(brush.GetPtr());
        KcUAutoRefPtr<KcPlImageBrush> file = KcPlRoundTripFile(brush.GetPtr(), "travel.kcn");
        for (KcPlImageBrush* read : {memory.GetPtr(), file.GetPtr()}) {
            ASSERT_NE(read, nullptr);
            ASSERT_NE(read->GetImageFile(), nullptr);
            // A private copy of the bytes, under a name of its own.
            const std::string copy = KcUWideString(read->GetImageFile()).ToUTF8();
            EXPECT_NE(copy, png);
            EXPECT_EQ(kcogl_test::ReadBytes(copy), kcogl_test::ReadBytes(png));
            EXPECT_EQ(read->IsTransparent(), png == clear);
            // Another file object: not equal to the brush it was written from.
            EXPECT_FALSE(read->Equals(brush.GetPtr()));
        }
        const std::string copy = KcUWideString(memory->GetImageFile()).ToUTF8();
        memory.Clear();
        EXPECT_NE(::access(copy.c_str(), F_OK), 0) << "the private copy goes with the brush";
        EXPECT_EQ(::access(png.c_str(), F_OK), 0);
    }
}

TEST_F(KcPlImageBrushTest, ByteCountsThatContradictTheHeaderFailTheStream)
{
    struct Row {
        const char* name;
        uint32_t version;
        ImagePart image;
    };
    auto part = [](int width, int height, int format, uint32_t count, size_t present) {
        ImagePart image;
        image.width = width;
        image.height = height;
        image.format = format;
        image.count = count;
        image.bytes.assign(present, 0x11);
        return image;
    };
    const Row rows[] = {
        {"padded rows in a new stream", KCU_FORMAT_VERSION_CURRENT, part(3, 2, KCOGL_IMAGE_FORMAT_RGB24, 24, 24)},
        {"one byte too many", KCU_FORMAT_VERSION_CURRENT, part(3, 2, KCOGL_IMAGE_FORMAT_RGB24, 19, 19)},
        {"unpadded rows in an old stream", KCU_FORMAT_VERSION_IMAGE_FILE_BYTES - 1, part(3, 2, KCOGL_IMAGE_FORMAT_RGB24, 18, 18)},
        {"one byte short, old", KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1, part(3, 2, KCOGL_IMAGE_FORMAT_RGB24, 23, 23)},
        {"pixels without a format", 238, part(2, 2, KCOGL_IMAGE_FORMAT_NONE, 4, 4)},
        {"pixels of an empty image", 238, part(0, 5, KCOGL_IMAGE_FORMAT_GREY8, 4, 4)},
        // 65536 × 16385 RGBA is 2^32 + 2^18 bytes: cut to 32 bits it would match.
        {"a size that wraps in 32 bits", 238,
         part(65536, 16385, KCOGL_IMAGE_FORMAT_RGBA32, 1u << 18, 1u << 18)},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = HandMadeBrush(row.version, {}, row.image);
        // A record after the brush is not reached: the failure is not confined to the brush.
        KcUWriteStream tail(row.version);
        KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
        KcOglNode::Write(&tail, solid.GetPtr());
        bytes.insert(bytes.end(), tail.GetData() + KCU_STREAM_HEADER_SIZE,
                     tail.GetData() + tail.GetSize());
        KcUReadStream in(bytes.data(), bytes.size());
        KcOglNode* brush = KcOglNode::ReadChecked(&in, KcPlImageBrush::GetClassType());
        EXPECT_EQ(brush, nullptr) << row.name;
        EXPECT_EQ(in.GetErrorCode(), KCU_STREAM_ERROR_INCONSISTENT) << row.name;
        EXPECT_EQ(KcOglNode::ReadChecked(&in, KcPlBrush::GetClassType()), nullptr) << row.name;
        KcPlDiscardUnheld(brush);
    }

    // Read directly, the brush keeps the header it read and has no buffer.
    KcUWriteStream out(KCU_FORMAT_VERSION_CURRENT);
    WriteFixedFields(out);
    WriteImagePart(out, {}, part(3, 2, KCOGL_IMAGE_FORMAT_RGB24, 24, 24));
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlImageBrushReader> reader(new KcPlImageBrushReader());
    reader->ReadContents(&in);
    EXPECT_EQ(in.GetErrorCode(), KCU_STREAM_ERROR_INCONSISTENT);
    ASSERT_NE(reader->GetImageHeader(), nullptr);
    EXPECT_EQ(reader->GetImageHeader()->GetWidth(), 3);
    EXPECT_EQ(reader->GetImageBuffer(), nullptr);
}

TEST_F(KcPlImageBrushTest, CountsBeyondTheStreamAreRefusedBeforeAllocating)
{
    // 16384 × 16384 grey matches its count of 256 MiB, but the stream holds ten bytes.
    ImagePart image;
    image.width = 16384;
    image.height = 16384;
    image.format = KCOGL_IMAGE_FORMAT_GREY8;
    image.count = 1u << 28;
    image.bytes.assign(10, 0);
    const std::vector<uint8_t> bytes = HandMadeBrush(238, {}, image);
    // An attempt to allocate would fail with NO_MEMORY, an error a record never clears.
    KcUMemory::SetLiveByteLimit(KcUMemory::GetLiveBytes() + (1u << 20));
    int error = -1;
    KcUAutoRefPtr<KcPlImageBrush> brush = ReadBrush(bytes, &error);
    KcUMemory::SetLiveByteLimit(0);
    EXPECT_TRUE(brush.IsNull());
    EXPECT_EQ(error, KCU_STREAM_OK) << "only the damaged record is dropped";
}

// ---------------------------------------------------------------- transparency

TEST_F(KcPlImageBrushTest, TransparencyFromOpacityAndImage)
{
    struct Row {
        const char* name;
        KtOglImageFormat format;
        std::vector<uint8_t> pixels; // 2 × 2
        double opacity;
        bool transparent;
    };
    const std::vector<uint8_t> opaque_rgba(16, 255);
    std::vector<uint8_t> last_254 = opaque_rgba;
    last_254[15] = 254;
    const Row rows[] = {
        {"opaque rgba", KCOGL_IMAGE_FORMAT_RGBA32, opaque_rgba, 1.0, false},
        {"one pixel 254", KCOGL_IMAGE_FORMAT_RGBA32, last_254, 1.0, true},
        {"rgb", KCOGL_IMAGE_FORMAT_RGB24, std::vector<uint8_t>(12, 0), 1.0, false},
        {"half opacity", KCOGL_IMAGE_FORMAT_RGB24, std::vector<uint8_t>(12, 0), 0.5, true},
        {"opacity 0", KCOGL_IMAGE_FORMAT_RGBA32, opaque_rgba, 0.0, true},
    };
    // The view source is larger than the image and covers only its first pixel: the whole
    // image is examined, within its own buffer.
    const int origin[2] = {0, 0}, big[2] = {1000, 1000}, small[2] = {1, 1};
    for (const Row& row : rows) {
        for (const int* source : {big, small}) {
            const KcOglImageHeader header(2, 2, row.format);
            KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
            brush->SetImageFromMemory(&header, row.pixels.data());
            brush->SetOpacityFactor(row.opacity);
            brush->SetViewSource(origin, source);
            EXPECT_EQ(brush->IsTransparent(), row.transparent) << row.name;
        }
    }

    KcUAutoRefPtr<KcPlImageBrush> half = NewBrush();
    half->SetOpacityFactor(0.5);
    EXPECT_TRUE(half->IsTransparent());

    struct File {
        const char* name;
        std::string path;
        bool transparent;
    };
    const File files[] = {
        {"png with alpha", Png("brush-rgba.png", kcogl_test::RgbaPng(0)), true},
        {"opaque png with alpha", Png("brush-rgba-opaque.png", kcogl_test::RgbaPng(255)), false},
        {"png without alpha", Png("brush-rgb.png", kcogl_test::RgbPng()), false},
        {"palette with tRNS", Png("brush-palette.png", kcogl_test::PalettePng(2, 0)), true},
        {"missing file", kcogl_test::ScratchPath("brush-missing.png"), true},
    };
    kcutil_test::LogCapture log;
    for (const File& file : files) {
        KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
        brush->SetImageFromFile(KcUWideString::FromUTF8(file.path.c_str()));
        EXPECT_EQ(brush->IsTransparent(), file.transparent) << file.name;
    }
}

TEST_F(KcPlImageBrushTest, AnOpacityReadAsNaNIsTransparent)
{
    const KcOglImageHeader header(1, 1, KCOGL_IMAGE_FORMAT_RGB24);
    const uint8_t pixel[3] = {1, 2, 3};
    KcUAutoRefPtr<KcPlImageBrush> brush = NewBrush();
    brush->SetImageFromMemory(&header, pixel);
    std::vector<uint8_t> bytes = BytesOf(brush.GetPtr(), KCU_FORMAT_VERSION_CURRENT);
    // Stream header 8, record head 1 + 4 + 14 + 4, transform flag 1: the opacity follows.
    const size_t at = 8 + 23 + 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_GT(bytes.size(), at + 8);
    double stored;
    std::memcpy(&stored, &bytes[at], 8);
    ASSERT_EQ(stored, 1.0);
    std::memcpy(&bytes[at], &nan, 8);
    KcUAutoRefPtr<KcPlImageBrush> read = ReadBrush(bytes);
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(std::isnan(read->GetOpacityFactor()));
    EXPECT_TRUE(read->IsTransparent());
}

} // namespace
