#pragma once
#include <cstddef>
#include <cstdint>
#include "kcogl/KcOglNode.h"

// Pixel layouts of images held in memory, one value per layout. Persisted: the values never
// change. Channels are bytes in the order the name gives.
enum KtOglImageFormat : int {
    KCOGL_IMAGE_FORMAT_NONE = 0,        // no pixel layout: the pixels are in a file, which decides
    KCOGL_IMAGE_FORMAT_GREY8 = 1,       // grey
    KCOGL_IMAGE_FORMAT_GREY_ALPHA16 = 2, // grey, alpha
    KCOGL_IMAGE_FORMAT_RGB24 = 3,       // red, green, blue
    KCOGL_IMAGE_FORMAT_BGR24 = 4,       // blue, green, red
    KCOGL_IMAGE_FORMAT_RGBA32 = 5,      // red, green, blue, alpha
    KCOGL_IMAGE_FORMAT_BGRA32 = 6,      // blue, green, red, alpha
    KCOGL_IMAGE_FORMAT_LAST = KCOGL_IMAGE_FORMAT_BGRA32
};

// The size and pixel layout of an image. Rows are stored either padded to a multiple of four
// bytes (the layout renderers upload) or unpadded (width × bytes per pixel). A header is a node
// so that it can be persisted as a child of its owner; its contents are three Int32 values:
// width, height, format.
class KcOglImageHeader : public KcOglNode {
public:
    // An empty image: 0 × 0, no format.
    KcOglImageHeader();
    // The row count comes first. Negative sizes are kept as given and make every size 0.
    KcOglImageHeader(int height, int width, KtOglImageFormat format);
    // A copy of the size and format; the copy has its own count (0).
    KcOglImageHeader(const KcOglImageHeader& other);
    ~KcOglImageHeader() override;

    // Counted: each Initialise registers "KcOglImageHeader" under KcOglNode once more, each
    // Terminate undoes one.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetClassType() { return m_class_type; }
    static void* KcOglCreateStub(KcUReadStream* stream, int flags);

    // Over KcUMemory; null when memory runs out. The size freed is this class's.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    KtOglImageFormat GetFormat() const { return m_format; }

    static bool IsValidFormat(int format);
    // Bytes of one pixel; 0 for NONE and for values that are not a format.
    static unsigned int GetBytesPerPixel(int format);
    static bool HasAlpha(int format);
    // Bytes of one row, unpadded (width × bytes per pixel) or padded up to a multiple of four.
    // 0 for a negative width or an unknown format. 64-bit, so no width overflows.
    static uint64_t GetNonPaddedRowSize(int width, int format);
    static uint64_t GetPaddedRowSize(int width, int format);
    // height × the row size; 0 for a negative height.
    uint64_t GetNonPaddedImageSize() const;
    uint64_t GetPaddedImageSize() const;

    int GetType() const override;
    static int m_class_type;

protected:
    int EqualsImpl(const KcOglNode* other) const override;
    unsigned int InternalSizeOf() const override;
    void WriteContents(KcUWriteStream* stream) const override;
    // A negative size or a value that is not a format fails the record (BAD_RECORD).
    void ReadContents(KcUReadStream* stream) override;

private:
    KcOglImageHeader& operator=(const KcOglImageHeader&) = delete;
    int m_width;
    int m_height;
    KtOglImageFormat m_format;
};

// Questions about image pixels.
class KcOglImageConvertor {
public:
    // Pixels in memory: header.GetHeight() unpadded rows (GetNonPaddedRowSize bytes each) in
    // size bytes. True when some pixel's alpha is below full; a format without alpha is opaque.
    // Pixels that cannot be examined (null, fewer bytes than the header describes, format NONE)
    // count as transparent, so that an image is never drawn as opaque without being known to be.
    static bool IsTransparentImage(const KcOglImageHeader& header, const unsigned char* pixels,
                                   size_t size);
    // An image file (UTF-8 name). The file is decoded: PNG by its alpha channel or its tRNS
    // transparency, every pixel examined; JPEG and BMP of at most 24 bits per pixel have no alpha
    // and are opaque. The header's size and format are not used: the file says what it holds.
    // A file that is missing, cannot be decoded, is of another kind or is larger than
    // MAX_DECODED_PIXELS counts as transparent (logged), for the reason above. A build without
    // libpng (the Windows cross-build) decodes no PNG: every PNG file counts as transparent.
    static bool IsTransparentImage(const KcOglImageHeader& header, const char* filename);

    // Above this many pixels a file is not decoded.
    static constexpr uint64_t MAX_DECODED_PIXELS = uint64_t(1) << 28;
};
