#pragma once
// Brushes as cairo patterns (internal to kcplot_render).
//
// Every pattern is made for the user space of the context it is used in: the shape's own
// coordinates, y up. What each brush kind paints:
//   solid colour     its colour;
//   linear, radial   the stops (offsets outside 0..1 are clamped by cairo, stops with a NaN
//                    offset are dropped, no usable stop paints nothing), the spread method
//                    (reflect, repeat, pad; any other value pads), the brush transform and the
//                    opacity factor (which scales the stops' alpha); the radial ellipse is the
//                    major radius along x and the minor along y before the brush transform;
//   image            the view source rectangle (pixels; size 0: the whole image) mapped onto the
//                    view destination rectangle (size 0: one unit per pixel at the origin), the
//                    image's first row at the top of the rectangle (y up), then the brush
//                    transform; tile modes none, tile, flip x / y / xy (each tile filtered on
//                    its own, its edge pixels padded to its edges); the opacity factor. A
//                    file image must be a PNG file; anything else paints nothing (logged);
//   hatch            every hatch pattern as a family of parallel lines through its origin at its
//                    angle, spacing apart, each line's dash pattern shifted along the line by
//                    the skew times its index; lines are opaque black and one device pixel wide
//                    (before the surface's device scale: a PNG's pixel at the same resolution)
//                    (the brush holds no colour or line width); the brush's width and height
//                    are not used;
//   geometry         the resource's core shapes drawn as a tile (view source, default the
//                    shapes' bounds) onto the view destination (default the source), then the
//                    brush transform, repeated by the tile mode; nested geometry brushes stop
//                    below KcRdCairoContext::kMaxBrushDepth. A tile is drawn once per brush and
//                    resolution in a render: a tile the page paints is recorded, a tile inside
//                    a tile is drawn into pixels at the resolution it is shown at (into an SVG
//                    surface every tile is recorded: it writes each tile once), so that
//                    nesting adds its levels' work instead of multiplying it. Past the
//                    render's tile budget (shapes painted in tiles, a recorded tile's counted
//                    again each time it is painted into pixels, or 2^26 pixels of tiles kept)
//                    geometry brushes paint flat grey at their opacity;
//   vertex colour    no pattern: the renderer paints the points' colours itself.
// The tile offset of image and geometry brushes is not used. A factor that is not a number
// paints nothing; anything that cannot be drawn (singular or non-finite transforms, empty
// images, tiles past the size limits) gives no pattern.
#include <cairo.h>

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcutil/KcURefPtr.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_surface cairo_surface_t;
class KcPlImageBrush;

struct KcRdRenderWork;

// Where a pattern is used: the context (its current transform maps the shape's coordinates to
// the device), the part of user space to paint (hatch lines are made to cover it), how deep
// geometry brushes are nested in the context, and the render it belongs to.
struct KcRdPaintTarget {
    cairo_t* cr = nullptr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int brush_depth = 0;
    KcRdRenderWork* work = nullptr;
};

// Patterns of the costly kinds (images, geometry tiles), kept for the life of a render so that
// shapes sharing a brush convert it once, in the page and in every tile. A brush that gave no
// pattern is remembered too (so that a broken image is decoded and logged once). An entry may
// carry a cost: the shapes a recorded tile paints each time it is painted.
class KcRdPatternCache {
public:
    KcRdPatternCache() {}
    ~KcRdPatternCache();
    // True when the brush was met with this key; *pattern is then borrowed (may be null).
    bool Find(const KcPlBrush* brush, double key, cairo_pattern_t** pattern,
              size_t* cost = nullptr) const;
    // Takes over one reference of the pattern (null allowed).
    void Add(const KcPlBrush* brush, double key, cairo_pattern_t* pattern, size_t cost = 0);

private:
    KcRdPatternCache(const KcRdPatternCache&) = delete;
    KcRdPatternCache& operator=(const KcRdPatternCache&) = delete;
    struct Entry {
        cairo_pattern_t* pattern;
        size_t cost;
    };
    std::map<std::pair<const KcPlBrush*, double>, Entry> m_patterns;
};

// What one render spends, shared by the context that draws the page and those that draw its
// geometry-brush tiles.
struct KcRdRenderWork {
    explicit KcRdRenderWork(size_t tile_budget) : tile_shape_budget(tile_budget) {}
    size_t tile_shape_budget;
    KcRdRenderReport report;
    size_t tile_pixels = 0; // of the tiles drawn into pixels, kept in the cache
    bool warned = false;
    // Drawing for a surface that writes each recorded tile once and refers to it wherever it is
    // painted (SVG): tiles stay recordings at every depth, and no replay costs anything here.
    bool tiles_written_once = false;
    KcRdPatternCache patterns;

    bool Spent() const { return report.tile_shapes_painted >= tile_shape_budget; }
    // Counts shapes painted, in a tile when depth > 0.
    void Painted(size_t shapes, int depth)
    {
        report.shapes_painted += shapes;
        if (depth > 0)
            report.tile_shapes_painted += shapes;
    }
};

// Whether the surface writes a recorded tile once however often it is painted: cairo's SVG
// surface does; its PDF and PostScript surfaces replay it, tiles within tiles included.
bool KcRdWritesTilesOnce(cairo_surface_t* surface);

// KcRdDrawShapes for the given render (not null); returns the shapes handed to the context.
size_t KcRdDrawShapesFor(cairo_t* cr, const KcURefPtrVector<KcPlCoreShape>& shapes,
                         int brush_depth, KcRdRenderWork* work,
                         const std::function<void(size_t, size_t)>& progress,
                         bool keep_caches);

// A new pattern (the caller destroys it) painting the brush in target.cr's user space, or null
// when the brush paints nothing. cache may be null.
cairo_pattern_t* KcRdCreateBrushPattern(const KcPlBrush* brush, const KcRdPaintTarget& target,
                                        KcRdPatternCache* cache);

// An image brush's tile: its view source in premultiplied ARGB with the opacity factor applied
// (two by two cells, every other one mirrored, for the flip modes), the map from user space to
// the pixels of one cell (the first row at the top of the view destination, after the brush
// transform), whether it repeats, and the view destination (brush space) it fills once when it
// does not. The caller destroys the tile. False (logged where the image is at fault) when the
// brush paints nothing.
struct KcRdImageTile {
    cairo_surface_t* tile = nullptr;
    int width = 0, height = 0; // of one cell: the view source
    cairo_matrix_t user_to_pixels;
    cairo_matrix_t brush_to_user;
    bool repeats = false;
    double dx = 0, dy = 0, dw = 0, dh = 0;
};
bool KcRdMakeImageTile(const KcPlImageBrush* brush, KcRdImageTile* out);

// The opacity factor of a brush kind that has one (1 for the others), limited to [0, 1]; a
// factor that is not a number gives 0.
double KcRdBrushOpacity(const KcPlBrush* brush);

// The bounds of the shapes in page coordinates (each shape's bounds under its transform and its
// viewport's world transform): x0, y0, x1, y1. False when no shape has finite bounds.
bool KcRdShapesBounds(const KcURefPtrVector<KcPlCoreShape>& shapes, double box[4]);
