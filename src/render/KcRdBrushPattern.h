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
//                    below KcRdCairoContext::kMaxBrushDepth;
//   vertex colour    no pattern: the renderer paints the points' colours itself.
// The tile offset of image and geometry brushes is not used. A factor that is not a number
// paints nothing; anything that cannot be drawn (singular or non-finite transforms, empty
// images, tiles past the size limits) gives no pattern.
#include <cstddef>
#include <map>
#include <utility>

#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcutil/KcURefPtr.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

// Where a pattern is used: the context (its current transform maps the shape's coordinates to
// the device), the part of user space to paint (hatch lines are made to cover it), and how deep
// geometry brushes are nested in the context.
struct KcRdPaintTarget {
    cairo_t* cr = nullptr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int brush_depth = 0;
};

// Patterns of the costly kinds (images, geometry tiles), kept for the life of a render context
// so that shapes sharing a brush convert it once. A brush that gave no pattern is remembered
// too (so that a broken image is decoded and logged once).
class KcRdPatternCache {
public:
    KcRdPatternCache() {}
    ~KcRdPatternCache();
    // True when the brush was met with this key; *pattern is then borrowed (may be null).
    bool Find(const KcPlBrush* brush, double key, cairo_pattern_t** pattern) const;
    // Takes over one reference of the pattern (null allowed).
    void Add(const KcPlBrush* brush, double key, cairo_pattern_t* pattern);

private:
    KcRdPatternCache(const KcRdPatternCache&) = delete;
    KcRdPatternCache& operator=(const KcRdPatternCache&) = delete;
    std::map<std::pair<const KcPlBrush*, double>, cairo_pattern_t*> m_patterns;
};

// A new pattern (the caller destroys it) painting the brush in target.cr's user space, or null
// when the brush paints nothing. cache may be null.
cairo_pattern_t* KcRdCreateBrushPattern(const KcPlBrush* brush, const KcRdPaintTarget& target,
                                        KcRdPatternCache* cache);

// The opacity factor of a brush kind that has one (1 for the others), limited to [0, 1]; a
// factor that is not a number gives 0.
double KcRdBrushOpacity(const KcPlBrush* brush);

// The bounds of the shapes in page coordinates (each shape's bounds under its transform and its
// viewport's world transform): x0, y0, x1, y1. False when no shape has finite bounds.
bool KcRdShapesBounds(const KcURefPtrVector<KcPlCoreShape>& shapes, double box[4]);
