#include "kcplot/KcPlImageBrush.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "kcogl/KcOglImage.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"
#include "kcutil/KcUTempFile.h"

namespace {
// From this version on the file image is the file's own bytes and pixel rows are unpadded;
// before it the file image is a path and rows are padded to four bytes.
constexpr uint32_t kVersionEmbeddedFileUnpaddedRows = KCU_FORMAT_VERSION_IMAGE_FILE_BYTES;

// A file name as wchar_t text (UTF-16 where wchar_t has 16 bits, code points elsewhere),
// terminated, over KcUMemory; null when memory runs out.
wchar_t* WideNameOf(const char* utf8, size_t* units)
{
    try {
        const std::u16string text = KcUWideString::FromUTF8(utf8).Std();
        std::u16string::size_type n = text.size();
        if constexpr (sizeof(wchar_t) != 2) {
            // FromUTF8 makes only whole surrogate pairs: each pair is one character.
            for (char16_t unit : text)
                n -= (unit >= 0xDC00 && unit <= 0xDFFF) ? 1 : 0;
        }
        *units = n + 1;
        wchar_t* name = static_cast<wchar_t*>(KcUMemory::Alloc(*units * sizeof(wchar_t), 1));
        if (!name)
            return nullptr;
        size_t out = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t unit = text[i];
            if (sizeof(wchar_t) != 2 && unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size())
                unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00u);
            name[out++] = static_cast<wchar_t>(unit);
        }
        name[out] = L'\0';
        return name;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The UTF-8 form of a path a caller or an old document names; false for a path that no file
// name can hold (empty, or cut short by a U+0000) or when memory runs out.
bool PathOf(const KcUWideString& path, std::string& utf8)
{
    if (path.IsEmpty() || path.Std().find(u'\0') != std::u16string::npos)
        return false;
    try {
        utf8 = path.ToUTF8();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A file object nobody holds yet.
void DiscardFile(KcUTempFile* file)
{
    if (file) {
        file->Ref();
        file->Unref();
    }
}

} // namespace

KCPL_NODE_DEFINE(KcPlImageBrush, "KcPlImageBrush", KcPlBrush)

KcPlImageBrush::KcPlImageBrush()
    : m_opacity_factor(1.0),
      m_view_source_origin{0, 0},
      m_view_source_size{0, 0},
      m_view_destination_origin{0.0, 0.0},
      m_view_destination_size{0.0, 0.0},
      m_tile_mode(KT_PLOT_BRUSH_TILE_MODE_DEFAULT),
      m_tile_offset(0.0),
      m_image_file(nullptr),
      m_image_file_name(nullptr),
      m_image_file_name_units(0),
      m_image_header(nullptr),
      m_image_buffer(nullptr),
      m_image_buffer_size(0)
{
}

KcPlImageBrush::~KcPlImageBrush()
{
    DestroyImage();
    DestroyHeader();
    DestroyFile();
}

void KcPlImageBrush::DestroyImage()
{
    if (m_image_buffer)
        KcUMemory::Dealloc(m_image_buffer, static_cast<size_t>(m_image_buffer_size), 1);
    m_image_buffer = nullptr;
    m_image_buffer_size = 0;
}

void KcPlImageBrush::DestroyHeader()
{
    // The header is the brush's alone: deleted, not released.
    delete m_image_header;
    m_image_header = nullptr;
}

void KcPlImageBrush::DestroyFile()
{
    if (m_image_file)
        m_image_file->Unref();
    m_image_file = nullptr;
    if (m_image_file_name)
        KcUMemory::Dealloc(m_image_file_name, m_image_file_name_units * sizeof(wchar_t), 1);
    m_image_file_name = nullptr;
    m_image_file_name_units = 0;
}

bool KcPlImageBrush::AdoptFile(KcUTempFile* file)
{
    size_t units = 0;
    wchar_t* name = WideNameOf(file->GetFilename(), &units);
    if (!name)
        return false;
    file->Ref();
    DestroyFile();
    m_image_file = file;
    m_image_file_name = name;
    m_image_file_name_units = units;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Setters

void KcPlImageBrush::SetTransform(const double* transform) { m_transform.Set(transform); }

void KcPlImageBrush::SetOpacityFactor(double opacity_factor)
{
    if (KcPlIsOpacityFactor(opacity_factor))
        m_opacity_factor = opacity_factor;
}

void KcPlImageBrush::SetViewSource(const int* origin, const int* size)
{
    if (!origin || !size || !(size[0] > 0 && size[1] > 0))
        return;
    m_view_source_origin[0] = origin[0];
    m_view_source_origin[1] = origin[1];
    m_view_source_size[0] = size[0];
    m_view_source_size[1] = size[1];
}

void KcPlImageBrush::SetViewDestination(const double* origin, const double* size)
{
    if (!origin || !size || !(size[0] > 0.0 && size[1] > 0.0))
        return;
    m_view_destination_origin[0] = origin[0];
    m_view_destination_origin[1] = origin[1];
    m_view_destination_size[0] = size[0];
    m_view_destination_size[1] = size[1];
}

void KcPlImageBrush::SetImageFromFile(const KcUWideString& path)
{
    if (m_image_header || m_image_buffer)
        return;
    std::string utf8;
    if (!PathOf(path, utf8))
        return;
    KcUTempFile* file = new KcUTempFile(utf8.c_str());
    if (!file)
        return;
    if (!AdoptFile(file))
        DiscardFile(file);
}

void KcPlImageBrush::SetImageFromMemory(const KcOglImageHeader* header,
                                        const unsigned char* pixels)
{
    if (!header || !pixels || m_image_file)
        return;
    // The size is computed in 64 bits and bounded before anything is allocated.
    if (header->GetWidth() <= 0 || header->GetHeight() <= 0 ||
        KcOglImageHeader::GetBytesPerPixel(header->GetFormat()) == 0)
        return;
    const uint64_t size = header->GetNonPaddedImageSize();
    if (size > MAX_IMAGE_SIZE)
        return;

    // Everything new is made before anything old goes, so that a lack of memory keeps the old
    // image and the arguments may be the brush's own header and buffer.
    KcOglImageHeader* copy = new KcOglImageHeader(*header);
    if (!copy)
        return;
    const bool reuse = m_image_buffer && m_image_buffer_size == size;
    unsigned char* buffer = reuse ? m_image_buffer
                                  : static_cast<unsigned char*>(
                                        KcUMemory::Alloc(static_cast<size_t>(size), 1));
    if (!buffer) {
        delete copy;
        return;
    }
    std::memmove(buffer, pixels, static_cast<size_t>(size));
    if (!reuse) {
        DestroyImage();
        m_image_buffer = buffer;
        m_image_buffer_size = size;
    }
    DestroyHeader();
    m_image_header = copy;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool KcPlImageBrush::IsTransparent() const
{
    // A factor read from a stream is not range-checked: NaN counts as below 1.
    if (!(m_opacity_factor >= 1.0))
        return true;
    // The whole image is examined, not the view source rectangle: the buffer's rows have the
    // header's width, and whatever part is shown, it is opaque when the whole image is.
    if (m_image_header && m_image_buffer)
        return KcOglImageConvertor::IsTransparentImage(*m_image_header, m_image_buffer,
                                                       static_cast<size_t>(m_image_buffer_size));
    if (m_image_file) {
        const KcOglImageHeader probe(m_view_source_size[1], m_view_source_size[0],
                                     KCOGL_IMAGE_FORMAT_NONE);
        return KcOglImageConvertor::IsTransparentImage(probe, m_image_file->GetFilename());
    }
    return false;
}

// The file image and the image with its pixels are parts of their own: the file's path before
// 236, the file itself from then on; the pixels follow only a header.
template <class Archive, class... Self>
void KcPlImageBrush::Persist(Archive& a, Self&... s)
{
    struct PathPart {
        static void Write(KcUWriteStream*, const KcPlImageBrush&) {}
        static void Read(KcUReadStream* stream, KcPlImageBrush& brush)
        {
            brush.DestroyFile();
            KcUWideString path;
            stream->ReadWideString(path);
            std::string utf8;
            // An empty path names no file.
            if (!stream->IsError() && PathOf(path, utf8)) {
                KcUTempFile* file = new KcUTempFile(utf8.c_str());
                if (!file || !brush.AdoptFile(file)) {
                    DiscardFile(file);
                    stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
                }
            }
        }
        static bool Equal(const KcPlImageBrush&, const KcPlImageBrush&) { return true; }
        static int Rows() { return 1; }
    };
    // Files are equal only as the same object: equal names may hold different bytes.
    struct FilePart {
        static void Write(KcUWriteStream* stream, const KcPlImageBrush& brush)
        {
            const bool has_file = brush.m_image_file && *brush.m_image_file->GetFilename();
            stream->WriteBoolean(has_file);
            if (has_file)
                brush.m_image_file->WriteContents(stream);
        }
        static void Read(KcUReadStream* stream, KcPlImageBrush& brush)
        {
            brush.DestroyFile();
            if (!stream->ReadBoolean() || stream->IsError())
                return;
            KcUTempFile* file = new KcUTempFile();
            if (!file) {
                stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
                return;
            }
            file->Ref();
            file->ReadContents(stream);
            if (!stream->IsError() && !brush.AdoptFile(file))
                stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            file->Unref();
        }
        static bool Equal(const KcPlImageBrush& a, const KcPlImageBrush& b)
        {
            return a.m_image_file == b.m_image_file;
        }
        static int Rows() { return 1; }
    };
    struct ImagePart {
        static void Write(KcUWriteStream* stream, const KcPlImageBrush& brush)
        {
            KcOglNode::Write(stream, brush.m_image_header);
            if (!brush.m_image_header)
                return;
            if (!brush.m_image_buffer) {
                stream->WriteNat32(0);
                return;
            }
            // The image limit keeps the size within a Nat32.
            const uint32_t size = static_cast<uint32_t>(brush.GetImageSize());
            stream->WriteNat32(size);
            stream->WriteNat8Array(brush.m_image_buffer, size);
        }
        static void Read(KcUReadStream* stream, KcPlImageBrush& brush)
        {
            brush.DestroyImage();
            brush.DestroyHeader();
            brush.m_image_header = static_cast<KcOglImageHeader*>(
                KcOglNode::ReadChecked(stream, KcOglImageHeader::GetClassType()));
            if (brush.m_image_header)
                brush.ReadPixels(stream);
        }
        static bool Equal(const KcPlImageBrush& a, const KcPlImageBrush& b)
        {
            if (!KcPlChildEquals<KcOglNode>(a.m_image_header, b.m_image_header))
                return false;
            if (a.m_image_buffer == b.m_image_buffer)
                return true;
            if (!a.m_image_buffer || !b.m_image_buffer || a.GetImageSize() != b.GetImageSize())
                return false;
            return std::memcmp(a.m_image_buffer, b.m_image_buffer,
                               static_cast<size_t>(a.GetImageSize())) == 0;
        }
        static int Rows() { return 3; }
    };
    a.Matrix("transform", s.m_transform...);
    a.Float("opacity factor", s.m_opacity_factor...);
    a.Int32("view source origin x", s.m_view_source_origin[0]...);
    a.Int32("view source origin y", s.m_view_source_origin[1]...);
    a.Int32("view source width", s.m_view_source_size[0]...);
    a.Int32("view source height", s.m_view_source_size[1]...);
    a.Floats("view destination origin", 2, s.m_view_destination_origin...);
    a.Floats("view destination size", 2, s.m_view_destination_size...);
    a.Enum("tile mode", s.m_tile_mode...);
    a.Float("tile offset", s.m_tile_offset...);
    a.Custom(KcPlField("file image path").Before(kVersionEmbeddedFileUnpaddedRows), PathPart(),
             s...);
    a.Custom(KcPlField("file image present").Since(kVersionEmbeddedFileUnpaddedRows), FilePart(),
             s...);
    a.Custom("image header", ImagePart(), s...);
}

KCPL_FIELDS_DEFINE(KcPlImageBrush, KcPlBrush)

// ---------------------------------------------------------------------------------------------
// Persistence

void KcPlImageBrush::ReadPixels(KcUReadStream* stream)
{
    const uint32_t count = stream->ReadNat32();
    if (stream->IsError() || count == 0)
        return;
    const bool padded = stream->GetCurrentReadVersion() < kVersionEmbeddedFileUnpaddedRows;
    const int width = m_image_header->GetWidth();
    const int format = m_image_header->GetFormat();
    const uint64_t expected =
        padded ? m_image_header->GetPaddedImageSize() : m_image_header->GetNonPaddedImageSize();
    if (count != expected) {
        stream->SetError(KCU_STREAM_ERROR_INCONSISTENT);
        return;
    }
    // The count is checked against what the stream holds before the buffer is made.
    if (!stream->CanHold(count, 1)) {
        stream->SetError(KCU_STREAM_ERROR_TRUNCATED);
        return;
    }
    // No larger than the count: a padded row is at least as long as an unpadded one.
    const uint64_t size = m_image_header->GetNonPaddedImageSize();
    unsigned char* buffer =
        static_cast<unsigned char*>(KcUMemory::Alloc(static_cast<size_t>(size), 1));
    if (!buffer) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    if (!padded) {
        stream->ReadNat8Array(buffer, count);
    } else {
        // Old rows are repacked as they are read: the padding is passed over.
        const size_t row =
            static_cast<size_t>(KcOglImageHeader::GetNonPaddedRowSize(width, format));
        const size_t padding =
            static_cast<size_t>(KcOglImageHeader::GetPaddedRowSize(width, format)) - row;
        for (int y = 0; y < m_image_header->GetHeight() && !stream->IsError(); ++y) {
            stream->ReadNat8Array(buffer + static_cast<size_t>(y) * row,
                                  static_cast<uint32_t>(row));
            stream->Skip(padding);
        }
    }
    if (stream->IsError()) {
        KcUMemory::Dealloc(buffer, static_cast<size_t>(size), 1);
        return;
    }
    m_image_buffer = buffer;
    m_image_buffer_size = size;
}
