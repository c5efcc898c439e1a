#include "kcogl/KcOglImage.h"

#if defined(KCOGL_HAVE_PNG)
#include <png.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

// ---------------------------------------------------------------------------------------------
// The header

int KcOglImageHeader::m_class_type = 0;

KcOglImageHeader::KcOglImageHeader()
    : KcOglNode(), m_width(0), m_height(0), m_format(KCOGL_IMAGE_FORMAT_NONE)
{
}

KcOglImageHeader::KcOglImageHeader(int height, int width, KtOglImageFormat format)
    : KcOglNode(), m_width(width), m_height(height), m_format(format)
{
}

KcOglImageHeader::KcOglImageHeader(const KcOglImageHeader& other)
    : KcOglNode(), m_width(other.m_width), m_height(other.m_height), m_format(other.m_format)
{
}

KcOglImageHeader::~KcOglImageHeader() {}

void KcOglImageHeader::Initialise()
{
    KcOglNode::Initialise();
    KcOglNode::RegisterSubClass(&m_class_type, "KcOglImageHeader", KcOglNode::m_class_type,
                                &KcOglImageHeader::KcOglCreateStub);
}

void KcOglImageHeader::Terminate()
{
    KcOglNode::UnregisterSubClass(&m_class_type);
    KcOglNode::Terminate();
}

int KcOglImageHeader::IsInitialised()
{
    return KcOglNode::IsTypeValid(m_class_type);
}

void* KcOglImageHeader::KcOglCreateStub(KcUReadStream*, int)
{
    KcOglImageHeader* header = new KcOglImageHeader();
    return header ? static_cast<void*>(static_cast<KcOglNode*>(header)) : nullptr;
}

void* KcOglImageHeader::operator new(size_t size) noexcept
{
    return KcUMemory::Alloc(size, 1);
}

void KcOglImageHeader::operator delete(void* block) noexcept
{
    KcUMemory::Dealloc(block, sizeof(KcOglImageHeader), 1);
}

bool KcOglImageHeader::IsValidFormat(int format)
{
    return format >= KCOGL_IMAGE_FORMAT_NONE && format <= KCOGL_IMAGE_FORMAT_LAST;
}

unsigned int KcOglImageHeader::GetBytesPerPixel(int format)
{
    switch (format) {
    case KCOGL_IMAGE_FORMAT_GREY8:
        return 1;
    case KCOGL_IMAGE_FORMAT_GREY_ALPHA16:
        return 2;
    case KCOGL_IMAGE_FORMAT_RGB24:
    case KCOGL_IMAGE_FORMAT_BGR24:
        return 3;
    case KCOGL_IMAGE_FORMAT_RGBA32:
    case KCOGL_IMAGE_FORMAT_BGRA32:
        return 4;
    default:
        return 0;
    }
}

bool KcOglImageHeader::HasAlpha(int format)
{
    return format == KCOGL_IMAGE_FORMAT_GREY_ALPHA16 || format == KCOGL_IMAGE_FORMAT_RGBA32 ||
           format == KCOGL_IMAGE_FORMAT_BGRA32;
}

uint64_t KcOglImageHeader::GetNonPaddedRowSize(int width, int format)
{
    if (width < 0)
        return 0;
    return static_cast<uint64_t>(width) * GetBytesPerPixel(format);
}

uint64_t KcOglImageHeader::GetPaddedRowSize(int width, int format)
{
    return (GetNonPaddedRowSize(width, format) + 3) & ~uint64_t(3);
}

uint64_t KcOglImageHeader::GetNonPaddedImageSize() const
{
    // Below 2^31 × 2^33: no overflow.
    return m_height < 0 ? 0
                        : static_cast<uint64_t>(m_height) * GetNonPaddedRowSize(m_width, m_format);
}

uint64_t KcOglImageHeader::GetPaddedImageSize() const
{
    return m_height < 0 ? 0
                        : static_cast<uint64_t>(m_height) * GetPaddedRowSize(m_width, m_format);
}

int KcOglImageHeader::GetType() const
{
    return m_class_type;
}

int KcOglImageHeader::EqualsImpl(const KcOglNode* other) const
{
    const KcOglImageHeader* header = static_cast<const KcOglImageHeader*>(other);
    return m_width == header->m_width && m_height == header->m_height &&
           m_format == header->m_format;
}

unsigned int KcOglImageHeader::InternalSizeOf() const
{
    return sizeof(KcOglImageHeader);
}

void KcOglImageHeader::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteInt32(m_width);
    stream->WriteInt32(m_height);
    stream->WriteEnum(m_format);
}

void KcOglImageHeader::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    const int32_t width = stream->ReadInt32();
    const int32_t height = stream->ReadInt32();
    const int format = stream->ReadEnum();
    if (stream->IsError())
        return;
    // Every size is derived from these: a header that describes no real image is not made.
    if (width < 0 || height < 0 || !IsValidFormat(format)) {
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    m_width = width;
    m_height = height;
    m_format = static_cast<KtOglImageFormat>(format);
}

// ---------------------------------------------------------------------------------------------
// Transparency

namespace {

enum Verdict { OPAQUE_IMAGE, TRANSPARENT_IMAGE, UNDECODABLE };

void LogFile(const char* what, const char* filename, const char* detail = nullptr)
{
    KcUStringBuffer message("KcOglImageConvertor: ");
    message.Append(what).Append(" ").Append(filename);
    if (detail && *detail)
        message.Append(": ").Append(detail);
    KcUError::Log(message.GetString());
}

// libpng reports errors by calling back and never returning. The message is kept in plain
// storage: nothing with a destructor may live in a frame that the long jump leaves.
struct PngErrorState {
    char message[160];
};

#if defined(KCOGL_HAVE_PNG)

void PngError(png_structp png, png_const_charp message)
{
    PngErrorState* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state && message) {
        std::strncpy(state->message, message, sizeof state->message - 1);
        state->message[sizeof state->message - 1] = '\0';
    }
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Every alpha sample fully set: all its bytes 0xFF (8- and 16-bit samples alike).
bool RowHasTransparentPixel(const unsigned char* row, png_uint_32 width, unsigned channels,
                            unsigned sample_bytes)
{
    const size_t pixel_bytes = static_cast<size_t>(channels) * sample_bytes;
    const size_t alpha_offset = static_cast<size_t>(channels - 1) * sample_bytes;
    for (png_uint_32 x = 0; x < width; ++x) {
        const unsigned char* alpha = row + x * pixel_bytes + alpha_offset;
        for (unsigned b = 0; b < sample_bytes; ++b) {
            if (alpha[b] != 0xFF)
                return true;
        }
    }
    return false;
}

// The row buffer of a decoding, visible to the frame that catches libpng's long jump.
struct PngRow {
    unsigned char* volatile data;
    volatile size_t size;
};

// Decodes every row (passes included) of the image after its info. Runs under ExaminePng's
// setjmp: no object with a destructor lives here.
Verdict DecodePngRows(png_structp png, png_infop info, PngErrorState* errors, PngRow* row)
{
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (static_cast<uint64_t>(width) * height > KcOglImageConvertor::MAX_DECODED_PIXELS) {
        std::strncpy(errors->message, "too many pixels to examine", sizeof errors->message - 1);
        return UNDECODABLE;
    }
    // Palettes become RGB, a tRNS chunk becomes an alpha channel, small greys become 8-bit;
    // 16-bit samples stay as they are, so that 65534 is not rounded up to opaque.
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    const unsigned sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    const bool has_alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    const size_t row_size = png_get_rowbytes(png, info);
    unsigned char* data = static_cast<unsigned char*>(KcUMemory::Alloc(row_size, 1));
    if (!data) {
        std::strncpy(errors->message, "out of memory", sizeof errors->message - 1);
        return UNDECODABLE;
    }
    row->size = row_size;
    row->data = data;
    // Interlaced passes fill only some pixels of a row; the others keep what an earlier row
    // left, or this opaque start, so every alpha seen is one of the image's.
    std::memset(data, 0xFF, row_size);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            // Every row is decoded even without alpha: a file that does not decode must not
            // pass for opaque.
            png_read_row(png, data, nullptr);
            if (has_alpha && RowHasTransparentPixel(data, width, channels, sample_bytes))
                return TRANSPARENT_IMAGE;
        }
    }
    return OPAQUE_IMAGE;
}

// A PNG whose 8-byte signature was read already.
Verdict ExaminePng(FILE* file, PngErrorState* errors)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, PngError, PngWarning);
    if (!png)
        return UNDECODABLE;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return UNDECODABLE;
    }
    PngRow row;
    row.data = nullptr;
    row.size = 0;
    volatile Verdict verdict = UNDECODABLE;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_sig_bytes(png, 8);
        verdict = DecodePngRows(png, info, errors, &row);
    }
    if (row.data)
        KcUMemory::Dealloc(row.data, row.size, 1);
    png_destroy_read_struct(&png, &info, nullptr);
    return verdict;
}
#else
// A build without libpng (the Windows cross-build) cannot decode PNG files.
Verdict ExaminePng(FILE*, PngErrorState* errors)
{
    std::strncpy(errors->message, "no PNG decoder in this build", sizeof errors->message - 1);
    return UNDECODABLE;
}
#endif

bool IsPngSignature(const unsigned char* head)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

uint32_t LE32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A BMP of at most 24 bits per pixel, uncompressed or run-length coded, has no alpha. Deeper
// or bit-field BMPs may carry one in their spare bits and are not decoded here.
Verdict ExamineBmp(const unsigned char* head, size_t got)
{
    if (got < 26)
        return UNDECODABLE;
    const uint32_t info_size = LE32(head + 14);
    unsigned bits;
    uint32_t compression = 0;
    if (info_size == 12) {
        bits = head[24] | head[25] << 8;
    } else if (info_size >= 40 && got >= 34) {
        bits = head[28] | head[29] << 8;
        compression = LE32(head + 30);
    } else {
        return UNDECODABLE;
    }
    const bool plain = compression == 0 || compression == 1 || compression == 2;
    const bool shallow = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
    return plain && shallow ? OPAQUE_IMAGE : UNDECODABLE;
}

} // namespace

bool KcOglImageConvertor::IsTransparentImage(const KcOglImageHeader& header,
                                             const unsigned char* pixels, size_t size)
{
    const int format = header.GetFormat();
    if (format == KCOGL_IMAGE_FORMAT_NONE || !KcOglImageHeader::IsValidFormat(format))
        return true;
    if (!KcOglImageHeader::HasAlpha(format))
        return false;
    const uint64_t needed = header.GetNonPaddedImageSize();
    if (needed == 0)
        return false; // no pixels at all
    if (!pixels || size < needed)
        return true;
    const unsigned int bytes_per_pixel = KcOglImageHeader::GetBytesPerPixel(format);
    // Alpha is the last byte of every pixel in each format that has one.
    for (uint64_t i = bytes_per_pixel - 1; i < needed; i += bytes_per_pixel) {
        if (pixels[i] != 0xFF)
            return true;
    }
    return false;
}

bool KcOglImageConvertor::IsTransparentImage(const KcOglImageHeader&, const char* filename)
{
    // Whatever cannot be shown to be opaque is transparent: drawn in the transparent pass it
    // costs time, taken for opaque it would be drawn wrongly.
    if (!filename || !*filename) {
        KcUError::Log("KcOglImageConvertor: no image file name");
        return true;
    }
    FILE* file = std::fopen(filename, "rb");
    if (!file) {
        LogFile("cannot open", filename);
        return true;
    }
    unsigned char head[34];
    const size_t got = std::fread(head, 1, 8, file);
    PngErrorState errors;
    errors.message[0] = '\0';
    Verdict verdict = UNDECODABLE;
    if (got == 8 && IsPngSignature(head)) {
        verdict = ExaminePng(file, &errors);
    } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        verdict = OPAQUE_IMAGE; // JPEG has no alpha
    } else if (got >= 2 && head[0] == 'B' && head[1] == 'M') {
        verdict = ExamineBmp(head, got + std::fread(head + got, 1, sizeof head - got, file));
        if (verdict == UNDECODABLE)
            std::strncpy(errors.message, "a BMP that may have alpha, or a damaged one",
                         sizeof errors.message - 1);
    } else {
        std::strncpy(errors.message, "not an image of a known kind", sizeof errors.message - 1);
    }
    std::fclose(file);
    if (verdict == UNDECODABLE) {
        errors.message[sizeof errors.message - 1] = '\0';
        LogFile("cannot decode, taken as transparent:", filename, errors.message);
    }
    return verdict != OPAQUE_IMAGE;
}
