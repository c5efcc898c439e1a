#include "KcRdBrushPattern.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kcogl/KcOglImage.h"
#include "kcplot/KcPlGeometryBrush.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUString.h"

namespace {

// Cairo's image surfaces are at most 32767 pixels a side; tiles are kept well below a gigabyte.
constexpr int kMaxSurfaceSide = 32767;
constexpr uint64_t kMaxTilePixels = uint64_t(1) << 26;
// A geometry tile is recorded at about device resolution, but no finer than this.
constexpr int kMaxGeometryTileSide = 4096;
constexpr double kMaxGeometryTilePixels = double(1 << 24);
// Tiles drawn into pixels stay in the render's cache; together they are kept below a gigabyte.
constexpr uint64_t kMaxKeptTilePixels = uint64_t(1) << 26;
// Beyond these a hatch family, or its dashes, is too dense to draw line by line.
constexpr double kMaxHatchLines = 65536;
constexpr double kMaxDashesPerLine = 100000;

bool Finite(double v) { return std::isfinite(v); }

bool FiniteMatrix(const cairo_matrix_t& m)
{
    return Finite(m.xx) && Finite(m.yx) && Finite(m.xy) && Finite(m.yy) && Finite(m.x0) &&
           Finite(m.y0);
}

// The inverse of a matrix cairo can use, or false.
bool Invert(const cairo_matrix_t& m, cairo_matrix_t* inverse)
{
    if (!FiniteMatrix(m))
        return false;
    *inverse = m;
    return cairo_matrix_invert(inverse) == CAIRO_STATUS_SUCCESS && FiniteMatrix(*inverse);
}

// Nine doubles (x, y) -> (e0 x + e3 y + e6, e1 x + e4 y + e7); null is the identity.
cairo_matrix_t MatrixOf(const double (*e)[9])
{
    cairo_matrix_t m;
    if (!e)
        cairo_matrix_init_identity(&m);
    else
        cairo_matrix_init(&m, (*e)[0], (*e)[1], (*e)[3], (*e)[4], (*e)[6], (*e)[7]);
    return m;
}

// User space to brush space: the inverse of the brush transform.
bool BrushInverse(const double (*e)[9], cairo_matrix_t* inverse)
{
    return Invert(MatrixOf(e), inverse);
}

double Clamp01(double v)
{
    if (!(v >= 0.0))
        return 0.0; // NaN too
    return v > 1.0 ? 1.0 : v;
}

// Sets the pattern's user-to-pattern matrix; false (pattern unusable) when it is singular.
bool SetPatternMatrix(cairo_pattern_t* pattern, const cairo_matrix_t& m)
{
    cairo_matrix_t check;
    if (!Invert(m, &check))
        return false;
    cairo_pattern_set_matrix(pattern, &m);
    return cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
}

cairo_pattern_t* Checked(cairo_pattern_t* pattern)
{
    if (pattern && cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

void Log(const std::string& message) { KcUError::Log(("kcplot render: " + message).c_str()); }

// ---- Gradients -------------------------------------------------------------------------------

cairo_extend_t ExtendOf(KtPlotGradientBrushMethod method)
{
    switch (method) {
    case KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT: return CAIRO_EXTEND_REFLECT;
    case KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT: return CAIRO_EXTEND_REPEAT;
    default: return CAIRO_EXTEND_PAD;
    }
}

// Adds the stops with their alpha scaled by the opacity; false when none is usable.
bool AddStops(cairo_pattern_t* pattern, const KcPlOffsetColorList* stops, double opacity)
{
    if (!stops)
        return false;
    int added = 0;
    for (int i = 0; i < stops->GetCount(); ++i) {
        const double offset = stops->GetOffset(i);
        if (std::isnan(offset))
            continue;
        const KcPlColor c = stops->GetColor(i);
        cairo_pattern_add_color_stop_rgba(pattern, offset < 0 ? 0 : (offset > 1 ? 1 : offset),
                                          c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0,
                                          c.Alpha() / 255.0 * opacity);
        ++added;
    }
    return added > 0 && cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
}

cairo_pattern_t* LinearPattern(const KcPlLinearGradientBrush* brush)
{
    const double opacity = KcRdBrushOpacity(brush);
    const double* s = *brush->GetStartPoint();
    const double* e = *brush->GetEndPoint();
    cairo_matrix_t inverse;
    if (opacity <= 0 || !Finite(s[0]) || !Finite(s[1]) || !Finite(e[0]) || !Finite(e[1]) ||
        !BrushInverse(brush->GetTransform(), &inverse))
        return nullptr;
    cairo_pattern_t* pattern = Checked(cairo_pattern_create_linear(s[0], s[1], e[0], e[1]));
    if (!pattern)
        return nullptr;
    cairo_pattern_set_extend(pattern, ExtendOf(brush->GetSpreadMethod()));
    if (!AddStops(pattern, brush->GetOffsetColors(), opacity) ||
        !SetPatternMatrix(pattern, inverse)) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

cairo_pattern_t* RadialPattern(const KcPlRadialGradientBrush* brush)
{
    const double opacity = KcRdBrushOpacity(brush);
    const double* c = *brush->GetCenterPoint();
    const double* f = *brush->GetGradientOriginPoint();
    const double rx = brush->GetMajorRadius();
    const double ry = brush->GetMinorRadius();
    cairo_matrix_t inverse;
    if (opacity <= 0 || !Finite(c[0]) || !Finite(c[1]) || !Finite(f[0]) || !Finite(f[1]) ||
        !(rx > 0) || !(ry > 0) || !Finite(rx) || !Finite(ry) ||
        !BrushInverse(brush->GetTransform(), &inverse))
        return nullptr;
    // Drawn as the unit circle of a space where the ellipse is that circle.
    const double fx = (f[0] - c[0]) / rx;
    const double fy = (f[1] - c[1]) / ry;
    if (!Finite(fx) || !Finite(fy))
        return nullptr;
    cairo_pattern_t* pattern = Checked(cairo_pattern_create_radial(fx, fy, 0.0, 0.0, 0.0, 1.0));
    if (!pattern)
        return nullptr;
    cairo_pattern_set_extend(pattern, ExtendOf(brush->GetSpreadMethod()));
    cairo_matrix_t to_unit;
    cairo_matrix_init(&to_unit, 1.0 / rx, 0.0, 0.0, 1.0 / ry, -c[0] / rx, -c[1] / ry);
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &inverse, &to_unit);
    if (!AddStops(pattern, brush->GetOffsetColors(), opacity) || !SetPatternMatrix(pattern, m)) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

// ---- Tiles ------------------------------------------------------------------------------------

cairo_surface_t* CheckedSurface(cairo_surface_t* surface)
{
    if (surface && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

bool FlipsX(KtPlotBrushTileMode mode)
{
    return mode == KT_PLOT_BRUSH_TILE_MODE_FLIP_X || mode == KT_PLOT_BRUSH_TILE_MODE_FLIP_XY;
}
bool FlipsY(KtPlotBrushTileMode mode)
{
    return mode == KT_PLOT_BRUSH_TILE_MODE_FLIP_Y || mode == KT_PLOT_BRUSH_TILE_MODE_FLIP_XY;
}
bool Repeats(KtPlotBrushTileMode mode)
{
    return mode == KT_PLOT_BRUSH_TILE_MODE_TILE || FlipsX(mode) || FlipsY(mode);
}

// For the flip modes, a tile of two (or two by two) cells, every other one mirrored, which
// then simply repeats; otherwise the tile itself. Takes over the tile's reference.
cairo_surface_t* MirroredTile(cairo_surface_t* tile, int width, int height,
                              KtPlotBrushTileMode mode, bool recording)
{
    const int nx = FlipsX(mode) ? 2 : 1;
    const int ny = FlipsY(mode) ? 2 : 1;
    if (nx == 1 && ny == 1)
        return tile;
    cairo_surface_t* out = nullptr;
    if (recording) {
        const cairo_rectangle_t extents = {0, 0, double(nx) * width, double(ny) * height};
        out = CheckedSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    } else if (uint64_t(nx) * width <= kMaxSurfaceSide &&
               uint64_t(ny) * height <= kMaxSurfaceSide &&
               uint64_t(nx) * width * uint64_t(ny) * height <= 4 * kMaxTilePixels) {
        out = CheckedSurface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nx * width, ny * height));
    }
    if (!out) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    cairo_t* cr = cairo_create(out);
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            cairo_save(cr);
            cairo_translate(cr, i ? 2.0 * width : 0.0, j ? 2.0 * height : 0.0);
            cairo_scale(cr, i ? -1.0 : 1.0, j ? -1.0 : 1.0);
            cairo_set_source_surface(cr, tile, 0, 0);
            if (!recording)
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_rectangle(cr, 0, 0, width, height);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(tile);
    if (!ok) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    return out;
}

// A pattern over the tile (whose reference it takes over) with the tile mode and the
// user-to-tile matrix.
cairo_pattern_t* TilePattern(cairo_surface_t* tile, KtPlotBrushTileMode mode,
                             const cairo_matrix_t& user_to_tile)
{
    cairo_pattern_t* pattern = Checked(cairo_pattern_create_for_surface(tile));
    cairo_surface_destroy(tile);
    if (!pattern)
        return nullptr;
    cairo_pattern_set_extend(pattern, Repeats(mode) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    if (!SetPatternMatrix(pattern, user_to_tile)) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

// ---- Images -----------------------------------------------------------------------------------

uint8_t Scale(unsigned value, unsigned alpha) { return uint8_t((value * alpha + 127) / 255); }

// Converts the part of a memory image that the view source covers into premultiplied ARGB;
// pixels of the rectangle outside the image stay transparent. Reads only rows and columns
// inside the header's size, within the header's unpadded byte count.
bool ConvertPixels(const KcOglImageHeader& header, const unsigned char* pixels, int64_t sx,
                   int64_t sy, int sw, int sh, double opacity, cairo_surface_t* tile)
{
    const int format = header.GetFormat();
    const int64_t width = header.GetWidth();
    const int64_t height = header.GetHeight();
    const unsigned bpp = KcOglImageHeader::GetBytesPerPixel(format);
    const uint64_t row_size = KcOglImageHeader::GetNonPaddedRowSize(int(width), format);
    const uint64_t size = header.GetNonPaddedImageSize();
    if (!pixels || bpp == 0 || width <= 0 || height <= 0 || size == 0 ||
        size != uint64_t(height) * row_size)
        return false;
    const unsigned fade = unsigned(std::lround(opacity * 255.0));
    cairo_surface_flush(tile);
    unsigned char* data = cairo_image_surface_get_data(tile);
    const int stride = cairo_image_surface_get_stride(tile);
    if (!data)
        return false;
    for (int y = 0; y < sh; ++y) {
        const int64_t row = sy + y;
        if (row < 0 || row >= height)
            continue;
        uint32_t* out = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        const unsigned char* in_row = pixels + uint64_t(row) * row_size;
        for (int x = 0; x < sw; ++x) {
            const int64_t column = sx + x;
            if (column < 0 || column >= width)
                continue;
            const unsigned char* p = in_row + uint64_t(column) * bpp;
            unsigned r = 0, g = 0, b = 0, a = 255;
            switch (format) {
            case KCOGL_IMAGE_FORMAT_GREY8: r = g = b = p[0]; break;
            case KCOGL_IMAGE_FORMAT_GREY_ALPHA16:
                r = g = b = p[0];
                a = p[1];
                break;
            case KCOGL_IMAGE_FORMAT_RGB24:
                r = p[0];
                g = p[1];
                b = p[2];
                break;
            case KCOGL_IMAGE_FORMAT_BGR24:
                b = p[0];
                g = p[1];
                r = p[2];
                break;
            case KCOGL_IMAGE_FORMAT_RGBA32:
                r = p[0];
                g = p[1];
                b = p[2];
                a = p[3];
                break;
            case KCOGL_IMAGE_FORMAT_BGRA32:
                b = p[0];
                g = p[1];
                r = p[2];
                a = p[3];
                break;
            default: return false;
            }
            a = Scale(a, fade);
            out[x] = (uint32_t(a) << 24) | (uint32_t(Scale(r, a)) << 16) |
                     (uint32_t(Scale(g, a)) << 8) | uint32_t(Scale(b, a));
        }
    }
    cairo_surface_mark_dirty(tile);
    return true;
}

std::string ImageFileName(const KcPlImageBrush* brush)
{
    const wchar_t* name = brush->GetImageFile();
    return name ? KcUWideString(name).ToUTF8() : std::string();
}

// The PNG file decoded, or null (logged).
cairo_surface_t* LoadPng(const std::string& path)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        Log("the image file " + path + " cannot be opened");
        return nullptr;
    }
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got != sizeof head || std::memcmp(head, kSignature, sizeof head) != 0) {
        Log("the image file " + path + " is not a PNG file; only PNG images are drawn");
        return nullptr;
    }
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        Log("the PNG file " + path +
            " cannot be decoded: " + cairo_status_to_string(cairo_surface_status(image)));
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

// An image drawn once: its edge pixels padded out to the destination rectangle, which bounds
// it sharply, instead of fading into nothing over half an image pixel as a filtered image
// without extension does. Recorded in user space, so it is replayed at the resolution of use.
cairo_pattern_t* SingleImage(cairo_surface_t* tile, const cairo_matrix_t& user_to_pixels,
                             const cairo_matrix_t& brush_to_user, double dx, double dy, double dw,
                             double dh)
{
    cairo_pattern_t* image = Checked(cairo_pattern_create_for_surface(tile));
    cairo_surface_destroy(tile);
    if (!image)
        return nullptr;
    cairo_pattern_set_extend(image, CAIRO_EXTEND_PAD);
    cairo_surface_t* recording = nullptr;
    if (SetPatternMatrix(image, user_to_pixels))
        recording =
            CheckedSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
    if (!recording) {
        cairo_pattern_destroy(image);
        return nullptr;
    }
    cairo_t* cr = cairo_create(recording);
    cairo_set_source(cr, image);
    cairo_transform(cr, &brush_to_user);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_fill(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_pattern_destroy(image);
    if (!ok) {
        cairo_surface_destroy(recording);
        return nullptr;
    }
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    return TilePattern(recording, KT_PLOT_BRUSH_TILE_MODE_NONE, identity);
}

// A repeated image whose every tile is filtered on its own, its edge pixels padded out to the
// tile's edges, as SVG and PDF readers draw a pattern of an image: the tile is recorded at
// about device_scale device pixels per image pixel (bounded in size) and that repeats. The
// image alone, repeated, would blend every tile's edge into its neighbour's.
cairo_pattern_t* RepeatedImage(cairo_surface_t* tile, KtPlotBrushTileMode mode,
                               const cairo_matrix_t& user_to_pixels, double device_scale)
{
    const double tw = cairo_image_surface_get_width(tile);
    const double th = cairo_image_surface_get_height(tile);
    double k = device_scale;
    if (!(k > 0) || !Finite(k))
        k = 1;
    constexpr double kMaxRecordedPixels = double(1 << 22);
    k = std::min(k, std::sqrt(kMaxRecordedPixels / (tw * th)));
    k = std::min({k, 4096 / tw, 4096 / th});
    const double w = std::max(1.0, std::ceil(tw * k)), h = std::max(1.0, std::ceil(th * k));
    const cairo_rectangle_t extents = {0, 0, w, h};
    cairo_surface_t* recording =
        CheckedSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    if (!recording) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    cairo_t* cr = cairo_create(recording);
    cairo_scale(cr, w / tw, h / th);
    cairo_set_source_surface(cr, tile, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, tw, th);
    cairo_fill(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(tile);
    if (!ok) {
        cairo_surface_destroy(recording);
        return nullptr;
    }
    cairo_matrix_t to_recording;
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, w / tw, h / th);
    cairo_matrix_multiply(&to_recording, &user_to_pixels, &scale);
    return TilePattern(recording, mode, to_recording);
}

} // namespace

bool KcRdMakeImageTile(const KcPlImageBrush* brush, KcRdImageTile* out)
{
    const double opacity = KcRdBrushOpacity(brush);
    cairo_matrix_t inverse;
    if (opacity <= 0 || !BrushInverse(brush->GetTransform(), &inverse))
        return false;

    const KcOglImageHeader* header = brush->GetImageHeader();
    const unsigned char* pixels = brush->GetImageBuffer();
    cairo_surface_t* file_image = nullptr;
    int64_t width = 0, height = 0;
    if (brush->GetImageFile()) {
        file_image = LoadPng(ImageFileName(brush));
        if (!file_image)
            return false;
        width = cairo_image_surface_get_width(file_image);
        height = cairo_image_surface_get_height(file_image);
    } else if (header && pixels) {
        width = header->GetWidth();
        height = header->GetHeight();
    }
    if (width <= 0 || height <= 0) {
        cairo_surface_destroy(file_image);
        return false;
    }

    // The view source, in pixels: the whole image unless one is set.
    int64_t sx = (*brush->GetViewSourceOrigin())[0];
    int64_t sy = (*brush->GetViewSourceOrigin())[1];
    int64_t sw = (*brush->GetViewSourceSize())[0];
    int64_t sh = (*brush->GetViewSourceSize())[1];
    if (sw <= 0 || sh <= 0) {
        sx = sy = 0;
        sw = width;
        sh = height;
    }
    if (sw > kMaxSurfaceSide || sh > kMaxSurfaceSide ||
        uint64_t(sw) * uint64_t(sh) > kMaxTilePixels) {
        Log("an image brush's view source of " + std::to_string(sw) + " by " + std::to_string(sh) +
            " pixels is too large to draw");
        cairo_surface_destroy(file_image);
        return false;
    }
    cairo_surface_t* tile =
        CheckedSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(sw), int(sh)));
    bool ok = tile != nullptr;
    if (ok && file_image) {
        cairo_t* cr = cairo_create(tile);
        cairo_set_source_surface(cr, file_image, double(-sx), double(-sy));
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr, opacity);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(tile);
    } else if (ok) {
        ok = ConvertPixels(*header, pixels, sx, sy, int(sw), int(sh), opacity, tile);
    }
    cairo_surface_destroy(file_image);
    if (!ok) {
        cairo_surface_destroy(tile);
        return false;
    }
    const KtPlotBrushTileMode mode = brush->GetTileMode();
    tile = MirroredTile(tile, int(sw), int(sh), mode, false);
    if (!tile)
        return false;

    // The destination: one unit per pixel at the origin unless one is set.
    double dx = (*brush->GetViewDestinationOrigin())[0];
    double dy = (*brush->GetViewDestinationOrigin())[1];
    double dw = (*brush->GetViewDestinationSize())[0];
    double dh = (*brush->GetViewDestinationSize())[1];
    if (!(dw > 0) || !(dh > 0) || !Finite(dw) || !Finite(dh)) {
        dx = dy = 0;
        dw = double(sw);
        dh = double(sh);
    }
    if (!Finite(dx) || !Finite(dy)) {
        cairo_surface_destroy(tile);
        return false;
    }
    // The first row at the top of the destination: y up in user space, down in the image.
    cairo_matrix_t to_pixels;
    cairo_matrix_init(&to_pixels, double(sw) / dw, 0.0, 0.0, -double(sh) / dh,
                      -dx * double(sw) / dw, (dy + dh) * double(sh) / dh);
    cairo_matrix_multiply(&out->user_to_pixels, &inverse, &to_pixels);
    out->tile = tile;
    out->width = int(sw);
    out->height = int(sh);
    out->repeats = Repeats(mode);
    out->brush_to_user = MatrixOf(brush->GetTransform());
    out->dx = dx;
    out->dy = dy;
    out->dw = dw;
    out->dh = dh;
    return true;
}

namespace {

// device_per_user: device pixels per unit of the user space the brush is used in.
cairo_pattern_t* ImagePattern(const KcPlImageBrush* brush, double device_per_user)
{
    KcRdImageTile plan;
    if (!KcRdMakeImageTile(brush, &plan))
        return nullptr;
    const cairo_matrix_t& m = plan.user_to_pixels;
    if (plan.repeats)
        return RepeatedImage(plan.tile, brush->GetTileMode(), m,
                             device_per_user / std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)));
    return SingleImage(plan.tile, m, plan.brush_to_user, plan.dx, plan.dy, plan.dw, plan.dh);
}

// ---- Hatches ----------------------------------------------------------------------------------

// The dash pattern as cairo takes it; empty for a solid line (also when it is unusable).
std::vector<double> DashesOf(const KcOglArray2f& pattern, double* total)
{
    std::vector<double> dashes;
    *total = 0;
    for (size_t i = 0; i < pattern.GetNum(); ++i) {
        const double dash = pattern.GetX(i);
        const double gap = pattern.GetY(i);
        if (!(dash >= 0) || !(gap >= 0) || !Finite(dash) || !Finite(gap))
            return std::vector<double>();
        dashes.push_back(dash);
        dashes.push_back(gap);
        *total += dash + gap;
    }
    if (!(*total > 0) || !Finite(*total))
        dashes.clear();
    return dashes;
}

void DrawHatchFamily(cairo_t* cr, const KcPlHatchBrush::KcPlHatchPattern& family,
                     const KcRdPaintTarget& target)
{
    const double ox = (*family.GetOrigin())[0];
    const double oy = (*family.GetOrigin())[1];
    const double angle = family.GetAngle();
    const double spacing = family.GetSpacing();
    const double skew = family.GetSkew();
    if (!Finite(ox) || !Finite(oy) || !Finite(angle) || !Finite(skew) || !(spacing > 0) ||
        !Finite(spacing))
        return;
    const double dx = std::cos(angle), dy = std::sin(angle); // along the lines
    const double nx = -dy, ny = dx;                          // across them
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    const double corners[4][2] = {{target.x0, target.y0},
                                  {target.x1, target.y0},
                                  {target.x1, target.y1},
                                  {target.x0, target.y1}};
    for (const auto& c : corners) {
        const double px = c[0] - ox, py = c[1] - oy;
        const double u = px * dx + py * dy, v = px * nx + py * ny;
        umin = std::fmin(umin, u);
        umax = std::fmax(umax, u);
        vmin = std::fmin(vmin, v);
        vmax = std::fmax(vmax, v);
    }
    const double kmin = std::ceil(vmin / spacing);
    const double kmax = std::floor(vmax / spacing);
    if (!Finite(kmin) || !Finite(kmax) || kmax < kmin || kmax - kmin + 1 > kMaxHatchLines)
        return;
    double total = 0;
    std::vector<double> dashes = DashesOf(family.GetPattern(), &total);
    if (!dashes.empty() && (umax - umin) / total > kMaxDashesPerLine)
        dashes.clear(); // finer than anything visible: drawn solid
    cairo_set_dash(cr, dashes.empty() ? nullptr : dashes.data(), int(dashes.size()), 0.0);
    cairo_new_path(cr);
    for (double k = kmin; k <= kmax; k += 1) {
        const double bx = ox + k * spacing * nx, by = oy + k * spacing * ny;
        double start = umin;
        if (!dashes.empty()) {
            // Every line starts at a whole period of its own pattern, shifted by the skew, so
            // that one dash offset serves them all.
            const double phase = k * skew;
            start = phase + std::floor((umin - phase) / total) * total;
            if (!Finite(start))
                continue;
        }
        cairo_move_to(cr, bx + start * dx, by + start * dy);
        cairo_line_to(cr, bx + umax * dx, by + umax * dy);
    }
    cairo_stroke(cr);
}

// Device pixels per user unit of the context (the square root of its transform's area scale);
// 0 for none.
double DevicePerUser(cairo_t* cr)
{
    if (!cr)
        return 0;
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    const double scale = std::sqrt(std::fabs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
    return Finite(scale) ? scale : 0;
}

cairo_pattern_t* HatchPattern(const KcPlHatchBrush* brush, const KcRdPaintTarget& target)
{
    if (!target.cr || brush->GetHatchPatternCount() <= 0 || !Finite(target.x0) ||
        !Finite(target.y0) || !Finite(target.x1) || !Finite(target.y1) ||
        !(target.x1 > target.x0) || !(target.y1 > target.y0))
        return nullptr;
    // One device pixel wide, in user units.
    cairo_matrix_t ctm;
    cairo_get_matrix(target.cr, &ctm);
    const double det = std::fabs(ctm.xx * ctm.yy - ctm.xy * ctm.yx);
    if (!(det > 0) || !Finite(det))
        return nullptr;
    const double line_width = 1.0 / std::sqrt(det);
    // Bounded by the part to paint (and the lines' width about it), with its origin at the
    // recording's: cairo's SVG surface writes an unbounded recording as a pattern of no size
    // (which other readers draw empty) and keeps only whole units of a bounded one's box.
    const double left = std::floor(target.x0 - line_width);
    const double bottom = std::floor(target.y0 - line_width);
    const cairo_rectangle_t extents = {0, 0, std::ceil(target.x1 + line_width) - left,
                                       std::ceil(target.y1 + line_width) - bottom};
    cairo_surface_t* lines =
        CheckedSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    if (!lines)
        return nullptr;
    cairo_t* cr = cairo_create(lines);
    cairo_translate(cr, -left, -bottom);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, line_width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int i = 0; i < brush->GetHatchPatternCount(); ++i)
        if (const KcPlHatchBrush::KcPlHatchPattern* family = brush->GetHatchPattern(i))
            DrawHatchFamily(cr, *family, target);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!ok) {
        cairo_surface_destroy(lines);
        return nullptr;
    }
    cairo_matrix_t to_lines;
    cairo_matrix_init_translate(&to_lines, -left, -bottom);
    return TilePattern(lines, KT_PLOT_BRUSH_TILE_MODE_NONE, to_lines);
}

// ---- Geometry tiles ---------------------------------------------------------------------------

struct GeometryTile {
    double sx, sy, sw, sh;  // view source
    double dx, dy, dw, dh;  // view destination
    cairo_matrix_t inverse; // user space to brush space
    int width, height;      // the recorded tile, in its own units
};

bool PlanGeometryTile(const KcPlGeometryBrush* brush, const KcPlResource& resource,
                      const KcRdPaintTarget& target, GeometryTile* tile)
{
    tile->sx = (*brush->GetViewSourceOrigin())[0];
    tile->sy = (*brush->GetViewSourceOrigin())[1];
    tile->sw = (*brush->GetViewSourceSize())[0];
    tile->sh = (*brush->GetViewSourceSize())[1];
    if (!(tile->sw > 0) || !(tile->sh > 0) || !Finite(tile->sw) || !Finite(tile->sh)) {
        double box[4];
        if (!KcRdShapesBounds(resource.GetGeometry(), box))
            return false;
        tile->sx = box[0];
        tile->sy = box[1];
        tile->sw = box[2] - box[0];
        tile->sh = box[3] - box[1];
    }
    tile->dx = (*brush->GetViewDestinationOrigin())[0];
    tile->dy = (*brush->GetViewDestinationOrigin())[1];
    tile->dw = (*brush->GetViewDestinationSize())[0];
    tile->dh = (*brush->GetViewDestinationSize())[1];
    if (!(tile->dw > 0) || !(tile->dh > 0) || !Finite(tile->dw) || !Finite(tile->dh)) {
        tile->dx = tile->sx;
        tile->dy = tile->sy;
        tile->dw = tile->sw;
        tile->dh = tile->sh;
    }
    if (!Finite(tile->sx) || !Finite(tile->sy) || !Finite(tile->dx) || !Finite(tile->dy) ||
        !(tile->sw > 0) || !(tile->sh > 0) || !(tile->dw > 0) || !(tile->dh > 0) ||
        !BrushInverse(brush->GetTransform(), &tile->inverse))
        return false;
    // Recorded at about the device resolution the tile is shown at, in whole units, so that a
    // repeated tile has a whole-pixel period.
    cairo_matrix_t to_dest, forward, ctm, to_device;
    cairo_matrix_init_scale(&to_dest, tile->dw / tile->sw, tile->dh / tile->sh);
    forward = MatrixOf(brush->GetTransform());
    cairo_get_matrix(target.cr, &ctm);
    cairo_matrix_t tmp;
    cairo_matrix_multiply(&tmp, &to_dest, &forward);
    cairo_matrix_multiply(&to_device, &tmp, &ctm);
    double w = tile->sw * std::hypot(to_device.xx, to_device.yx);
    double h = tile->sh * std::hypot(to_device.xy, to_device.yy);
    if (!Finite(w) || !Finite(h))
        return false;
    w = std::fmax(1.0, std::fmin(w, double(kMaxGeometryTileSide)));
    h = std::fmax(1.0, std::fmin(h, double(kMaxGeometryTileSide)));
    if (w * h > kMaxGeometryTilePixels) {
        const double shrink = std::sqrt(kMaxGeometryTilePixels / (w * h));
        w = std::fmax(1.0, w * shrink);
        h = std::fmax(1.0, h * shrink);
    }
    tile->width = int(std::lround(w));
    tile->height = int(std::lround(h));
    return true;
}

// What a geometry brush paints once the render's tile budget is spent: flat grey, said once.
cairo_pattern_t* FlatFill(double opacity, KcRdRenderWork* work)
{
    ++work->report.flat_fills;
    if (!work->warned) {
        work->warned = true;
        Log("geometry-brush tiles reached this render's limit (" +
            std::to_string(work->tile_shape_budget) + " shapes painted in tiles, or " +
            std::to_string(kMaxKeptTilePixels) +
            " pixels of tiles kept); the geometry-brush fills after it are drawn flat grey");
    }
    return Checked(cairo_pattern_create_rgba(0.5, 0.5, 0.5, opacity));
}

cairo_pattern_t* GeometryPattern(const KcPlGeometryBrush* brush, const KcRdPaintTarget& target,
                                 KcRdPatternCache* cache)
{
    const KcPlResource* resource = brush->GetGeometryResource();
    const double opacity = KcRdBrushOpacity(brush);
    const int depth = target.brush_depth + 1;
    KcRdRenderWork* work = target.work;
    GeometryTile plan;
    if (!target.cr || !work || !resource || resource->GetGeometry().Empty() || opacity <= 0 ||
        depth > KcRdCairoContext::kMaxBrushDepth ||
        !PlanGeometryTile(brush, *resource, target, &plan))
        return nullptr;
    // A tile the page paints is recorded: cairo replays it, at full precision, wherever it is
    // painted. One painted inside a tile would be replayed with every replay of its holder,
    // levels multiplying, so it is drawn into pixels once; so is a recorded tile once its
    // replays would pass the budget. An SVG surface replays nothing: it writes each recorded
    // tile once and refers to it.
    auto key_of = [&plan](bool pixels) {
        return (double(plan.width) * 65536.0 + double(plan.height)) * 2 + (pixels ? 1 : 0);
    };
    bool pixels = depth > 1 && !work->tiles_written_once;
    cairo_pattern_t* found = nullptr;
    size_t cost = 0;
    if (!pixels && cache && cache->Find(brush, key_of(false), &found, &cost)) {
        if (!found)
            return nullptr;
        if (work->tiles_written_once ||
            work->report.tile_shapes_painted + cost <= work->tile_shape_budget) {
            work->Painted(cost, depth); // the replay
            return cairo_pattern_reference(found);
        }
        pixels = true;
        cost = 0;
    }
    const double key = key_of(pixels);
    if (pixels && cache && cache->Find(brush, key, &found))
        return found ? cairo_pattern_reference(found) : nullptr;
    const uint64_t tile_pixels = uint64_t(plan.width) * uint64_t(plan.height) *
                                 (FlipsX(brush->GetTileMode()) ? 2 : 1) *
                                 (FlipsY(brush->GetTileMode()) ? 2 : 1);
    if (work->Spent() || (pixels && work->tile_pixels + tile_pixels > kMaxKeptTilePixels))
        return FlatFill(opacity, work);

    const cairo_rectangle_t extents = {0, 0, double(plan.width), double(plan.height)};
    cairo_surface_t* tile =
        pixels ? CheckedSurface(
                     cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plan.width, plan.height))
               : CheckedSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    cairo_pattern_t* pattern = nullptr;
    if (tile) {
        cairo_t* cr = cairo_create(tile);
        cairo_scale(cr, plan.width / plan.sw, plan.height / plan.sh);
        cairo_translate(cr, -plan.sx, -plan.sy);
        if (opacity < 1)
            cairo_push_group(cr);
        const size_t shapes =
            KcRdDrawShapesFor(cr, resource->GetGeometry(), depth, work, nullptr, true);
        ++work->report.tiles_drawn;
        if (!pixels && !work->tiles_written_once)
            cost = shapes;
        if (opacity < 1) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, opacity);
        }
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        if (pixels)
            cairo_surface_flush(tile);
        const KtPlotBrushTileMode mode = brush->GetTileMode();
        if (ok)
            tile = MirroredTile(tile, plan.width, plan.height, mode, !pixels);
        else {
            cairo_surface_destroy(tile);
            tile = nullptr;
        }
        if (tile) {
            // User space -> brush space -> destination -> tile.
            cairo_matrix_t to_tile, m;
            cairo_matrix_init(&to_tile, plan.width / plan.dw, 0.0, 0.0, plan.height / plan.dh,
                              -plan.dx * plan.width / plan.dw, -plan.dy * plan.height / plan.dh);
            cairo_matrix_multiply(&m, &plan.inverse, &to_tile);
            pattern = TilePattern(tile, mode, m);
        }
    }
    if (pattern && pixels)
        work->tile_pixels += tile_pixels;
    if (pattern)
        work->Painted(cost, depth); // the first replay of a recorded tile
    if (cache)
        cache->Add(brush, key, pattern ? cairo_pattern_reference(pattern) : nullptr, cost);
    return pattern;
}

} // namespace

bool KcRdWritesTilesOnce(cairo_surface_t* surface)
{
    return surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_SVG;
}

KcRdPatternCache::~KcRdPatternCache()
{
    for (auto& entry : m_patterns)
        if (entry.second.pattern)
            cairo_pattern_destroy(entry.second.pattern);
}

bool KcRdPatternCache::Find(const KcPlBrush* brush, double key, cairo_pattern_t** pattern,
                            size_t* cost) const
{
    auto it = m_patterns.find(std::make_pair(brush, key));
    if (it == m_patterns.end())
        return false;
    *pattern = it->second.pattern;
    if (cost)
        *cost = it->second.cost;
    return true;
}

void KcRdPatternCache::Add(const KcPlBrush* brush, double key, cairo_pattern_t* pattern,
                           size_t cost)
{
    auto result =
        m_patterns.insert(std::make_pair(std::make_pair(brush, key), Entry{pattern, cost}));
    if (!result.second && pattern)
        cairo_pattern_destroy(pattern);
}

double KcRdBrushOpacity(const KcPlBrush* brush)
{
    if (!brush)
        return 1.0;
    switch (const_cast<KcPlBrush*>(brush)->GetBrushType()) {
    case KcPlBrush::LINEAR_GRADIENT_BRUSH:
        return Clamp01(static_cast<const KcPlLinearGradientBrush*>(brush)->GetOpacityFactor());
    case KcPlBrush::RADIAL_GRADIENT_BRUSH:
        return Clamp01(static_cast<const KcPlRadialGradientBrush*>(brush)->GetOpacityFactor());
    case KcPlBrush::IMAGE_BRUSH:
        return Clamp01(static_cast<const KcPlImageBrush*>(brush)->GetOpacityFactor());
    case KcPlBrush::GEOMETRY_BRUSH:
        return Clamp01(static_cast<const KcPlGeometryBrush*>(brush)->GetOpacityFactor());
    default: return 1.0;
    }
}

cairo_pattern_t* KcRdCreateBrushPattern(const KcPlBrush* brush, const KcRdPaintTarget& target,
                                        KcRdPatternCache* cache)
{
    if (!brush)
        return nullptr;
    switch (const_cast<KcPlBrush*>(brush)->GetBrushType()) {
    case KcPlBrush::SOLID_COLOR_BRUSH: {
        const KcPlColor& c = static_cast<const KcPlSolidColorBrush*>(brush)->GetColor();
        return Checked(cairo_pattern_create_rgba(c.Red() / 255.0, c.Green() / 255.0,
                                                 c.Blue() / 255.0, c.Alpha() / 255.0));
    }
    case KcPlBrush::LINEAR_GRADIENT_BRUSH:
        return LinearPattern(static_cast<const KcPlLinearGradientBrush*>(brush));
    case KcPlBrush::RADIAL_GRADIENT_BRUSH:
        return RadialPattern(static_cast<const KcPlRadialGradientBrush*>(brush));
    case KcPlBrush::IMAGE_BRUSH: {
        // Repeated tiles are recorded near the resolution of use: one pattern per octave.
        const auto* image = static_cast<const KcPlImageBrush*>(brush);
        const double scale = DevicePerUser(target.cr);
        const double key = scale > 0 ? std::round(std::log2(scale)) : 0;
        cairo_pattern_t* found = nullptr;
        if (cache && cache->Find(brush, key, &found))
            return found ? cairo_pattern_reference(found) : nullptr;
        cairo_pattern_t* pattern = ImagePattern(image, std::exp2(key));
        if (cache)
            cache->Add(brush, key, pattern ? cairo_pattern_reference(pattern) : nullptr);
        return pattern;
    }
    case KcPlBrush::HATCH_BRUSH:
        return HatchPattern(static_cast<const KcPlHatchBrush*>(brush), target);
    case KcPlBrush::GEOMETRY_BRUSH:
        return GeometryPattern(static_cast<const KcPlGeometryBrush*>(brush), target, cache);
    default: return nullptr; // vertex colours, and kinds this renderer does not know
    }
}
