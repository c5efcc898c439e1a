#pragma once
#include <cstddef>
#include "kcplot/KcPlFields.h"
#include <cstdint>
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlTransform.h"

class KcOglImageHeader;
class KcUTempFile;
class KcUWideString;

// Paints an area with a raster image, held either as a file (through a temporary-file object)
// or in memory (an owned header and an owned buffer of unpadded rows). A view source rectangle
// in pixels selects the part of the image used, a view destination rectangle places it, and the
// tile mode and offset say how it repeats. A file image and a memory image exclude each other:
// once a brush has one kind, the setters of the other kind do nothing.
class KCPLOT_API KcPlImageBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlImageBrush);

public:
    // The largest memory image a brush takes, in bytes (height × unpadded row size): 1 GiB.
    static constexpr uint64_t MAX_IMAGE_SIZE = uint64_t(1) << 30;

    KcPlImageBrush();

    // Nine doubles row by row (KcPlOptionalMatrix); null changes nothing.
    void SetTransform(const double* transform);
    // The nine values, or null while absent.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }

    // Stored only within [0, 1]; NaN and everything else keep the old value.
    void SetOpacityFactor(double opacity_factor);
    double GetOpacityFactor() const { return m_opacity_factor; }

    // Origin (x, y) and size (width, height) in pixels; stored only when both sizes are above 0.
    void SetViewSource(const int* origin, const int* size);
    const int (*GetViewSourceOrigin() const)[2] { return &m_view_source_origin; }
    const int (*GetViewSourceSize() const)[2] { return &m_view_source_size; }

    // Origin and size; stored only when both sizes are above 0 (NaN is not).
    void SetViewDestination(const double* origin, const double* size);
    const double (*GetViewDestinationOrigin() const)[2] { return &m_view_destination_origin; }
    const double (*GetViewDestinationSize() const)[2] { return &m_view_destination_size; }

    void SetTileMode(KtPlotBrushTileMode tile_mode) { m_tile_mode = tile_mode; }
    KtPlotBrushTileMode GetTileMode() const { return m_tile_mode; }
    void SetTileOffset(double tile_offset) { m_tile_offset = tile_offset; }
    double GetTileOffset() const { return m_tile_offset; }

    // Holds the file at the path (the caller's: it is neither opened nor copied here, and never
    // deleted). Does nothing for an empty path, a path holding a U+0000, a brush with a memory
    // image, or when memory runs out; replaces an earlier file image.
    void SetImageFromFile(const KcUWideString& path);
    // The file object's file name, or null without a file image.
    const wchar_t* GetImageFile() const { return m_image_file_name; }

    // Copies the header and height × unpadded-row-size bytes of the pixels; the caller keeps
    // both. Does nothing when either is null, the brush has a file image, the header has no
    // pixels (a size of 0 or no format) or an image above MAX_IMAGE_SIZE, or memory runs out
    // (the old image then stays). The pixels may be the brush's own buffer.
    void SetImageFromMemory(const KcOglImageHeader* header, const unsigned char* pixels);
    const KcOglImageHeader* GetImageHeader() const { return m_image_header; }
    const unsigned char* GetImageBuffer() const { return m_image_buffer; }

    Type GetBrushType() override { return IMAGE_BRUSH; }
    // True when the opacity factor is below 1.0 (or NaN, as a stream may hold), or the image
    // has transparent pixels: a memory image's own pixels are examined, a file image is decoded
    // (one that cannot be decoded counts as transparent). A brush without pixels is opaque.
    bool IsTransparent() const override;

protected:
    ~KcPlImageBrush() override;
    int EqualsImpl(const KcOglNode* other) const override;
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    // Bytes of the buffer: the header's height × unpadded row size; 0 without a buffer.
    uint64_t GetImageSize() const { return m_image_buffer ? m_image_buffer_size : 0; }
    // Frees the buffer; the header stays.
    void DestroyImage();
    void DestroyHeader();
    void DestroyFile();
    // Holds the file object (one reference) and its name as wide text; false, with nothing
    // changed, when memory for the name runs out.
    bool AdoptFile(KcUTempFile* file);
    void ReadPixels(KcUReadStream* stream);

    KcPlOptionalMatrix m_transform;
    double m_opacity_factor;
    int m_view_source_origin[2];
    int m_view_source_size[2];
    double m_view_destination_origin[2];
    double m_view_destination_size[2];
    KtPlotBrushTileMode m_tile_mode;
    double m_tile_offset;
    KcUTempFile* m_image_file;
    wchar_t* m_image_file_name; // over KcUMemory, m_image_file_name_units units
    size_t m_image_file_name_units;
    KcOglImageHeader* m_image_header;
    unsigned char* m_image_buffer;
    uint64_t m_image_buffer_size;

    KCPL_FIELDS_DECLARE();
};
