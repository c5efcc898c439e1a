/*
 * Turns plot sheets into pixels, SVG or PDF with cairo. KcRdSheet reads a node stream into a paper
 * style and a list of core shapes; KcRdRenderFile picks the output by file extension, KcRdPageOf
 * sizes the page and DrawPage sets the page transform and walks the shapes. A shape is drawn by
 * rendering its representation into a KcRdCairoContext, whose DrawCachedGeometry has a
 * ShapePainter lay transforms, clips, fills, strokes, text, opacity and masks in that order of
 * nesting. One KcRdRenderWork, with the brush pattern cache and the report, is shared by the
 * shapes of a render, and flattened clips are shared within a context.
 */
#include "kcplot_render/KcRdCairoRender.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KcRdBrushPattern.h"
#include "KcRdShapeStyles.h"
#include "KcRdSvgWriter.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot_render/KcRdTesselator.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUTempFile.h"

// What a context keeps while it draws: flattened clip figures, shared by the shapes that use the
// same node, and the render's work when no render gave the context one.
struct KcRdCairoResources {
    // Keyed by the address of the figure list and the level of detail it was flattened at. A null
    // value records a list that could not be flattened. The address stands for the content, so an
    // entry is right as long as the list lives and stays unchanged.
    std::map<std::pair<const void*, unsigned int>, std::unique_ptr<KcRdFlatFigures>> clips;
    // Set when DrawCachedGeometry finds that no work was given; the context's work pointer then
    // points here, so the two must go together.
    std::unique_ptr<KcRdRenderWork> own_work;
};

namespace {

bool Finite(double v) { return std::isfinite(v); }

bool FiniteMatrix(const cairo_matrix_t& m)
{
    return Finite(m.xx) && Finite(m.yx) && Finite(m.xy) && Finite(m.yy) && Finite(m.x0) &&
           Finite(m.y0);
}

bool Invertible(const cairo_matrix_t& m)
{
    // The inversion runs on a copy because cairo_matrix_invert overwrites its argument. The
    // inverse is checked as well: a matrix scaled by a tiny factor can be finite while its inverse
    // overflows to infinity.
    cairo_matrix_t inverse = m;
    return FiniteMatrix(m) && cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS &&
           FiniteMatrix(inverse);
}

// Makes m act before the context's transform; false, with the context untouched, when the
// result could not be used (cairo would fail the context for good).
bool ApplyTransform(cairo_t* cr, const cairo_matrix_t& m)
{
    if (!Invertible(m))
        return false;
    cairo_matrix_t ctm, result;
    cairo_get_matrix(cr, &ctm);
    // cairo_matrix_multiply applies its first operand first, so a point goes through m and then
    // through the old transform. The product is tested again, since two usable matrices can still
    // multiply to one that overflows or collapses to zero.
    cairo_matrix_multiply(&result, &m, &ctm);
    if (!Invertible(result))
        return false;
    cairo_set_matrix(cr, &result);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// Nine doubles, (x, y) -> (e0 x + e3 y + e6, e1 x + e4 y + e7).
cairo_matrix_t MatrixOfNine(const double* e)
{
    cairo_matrix_t m;
    // cairo takes the order xx, yx, xy, yy, x0, y0, which here is e0, e1, e3, e4, e6, e7. The
    // third column (e2, e5, e8) is not read, so the result is affine whatever stands there.
    cairo_matrix_init(&m, e[0], e[1], e[3], e[4], e[6], e[7]);
    return m;
}

// An affine map p -> p M + t: x' = m0 x + m2 y + tx, y' = m1 x + m3 y + ty.
cairo_matrix_t MatrixOfAffine(const KcLAffine2f& a)
{
    const KcLMatrix2f& l = a.GetMatrix();
    cairo_matrix_t m;
    cairo_matrix_init(&m, l[0], l[1], l[2], l[3], a.GetTranslation().x(), a.GetTranslation().y());
    return m;
}

// A user-space box.
struct Box {
    // The bounds start inside out, so the first point added sets all four, and a box with no
    // points reports itself empty. A box of a single point is not empty, since its sides are
    // equal.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void Add(double x, double y)
    {
        // One infinite or NaN coordinate would spoil the bounds for the points that follow, so
        // such a point is left out whole, even if its other coordinate is good.
        if (!Finite(x) || !Finite(y))
            return;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Written as a negated test so that a NaN side counts as empty too.
    bool IsEmpty() const { return !(x0 <= x1 && y0 <= y1); }
    void Grow(double d)
    {
        // An empty box stays empty: growing its infinite sides has no meaning, and a width of
        // nothing must not turn into an area to paint.
        if (IsEmpty() || !Finite(d))
            return;
        x0 -= d;
        y0 -= d;
        x1 += d;
        y1 += d;
    }
};

// The length in user units of one device pixel (an average over the directions).
double DevicePixel(cairo_t* cr)
{
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    // The determinant is the factor by which areas grow, so its square root is the mean factor for
    // lengths. A scale of 2 in both directions gives 4, and a device pixel is then 0.5 user units.
    // A transform that collapses areas gives 0, which callers treat as no width.
    const double det = std::fabs(ctm.xx * ctm.yy - ctm.xy * ctm.yx);
    return det > 0 && Finite(det) ? 1.0 / std::sqrt(det) : 0.0;
}

// Restricts drawing to the device-space bounds of a user box (groups then stay that small).
void ClipToDeviceBox(cairo_t* cr, const Box& box)
{
    double xs[4] = {box.x0, box.x1, box.x1, box.x0};
    double ys[4] = {box.y0, box.y0, box.y1, box.y1};
    double dx0 = INFINITY, dy0 = INFINITY, dx1 = -INFINITY, dy1 = -INFINITY;
    // All four corners are transformed, not two opposite ones, because under a rotation any of
    // them can be the outermost.
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        dx0 = std::min(dx0, xs[i]);
        dy0 = std::min(dy0, ys[i]);
        dx1 = std::max(dx1, xs[i]);
        dy1 = std::max(dy1, ys[i]);
    }
    if (!Finite(dx0) || !Finite(dy0) || !Finite(dx1) || !Finite(dy1))
        return;
    // Far outside any surface there is nothing to keep.
    const double limit = 1e7;
    // Rounding outwards and adding two pixels keeps antialiased edges inside. With sides at 10.3
    // and 20.6 the clip runs from 8 to 23. Whole device coordinates also keep the clip's own edges
    // from being antialiased.
    dx0 = std::max(std::floor(dx0) - 2, -limit);
    dy0 = std::max(std::floor(dy0) - 2, -limit);
    dx1 = std::min(std::ceil(dx1) + 2, limit);
    dy1 = std::min(std::ceil(dy1) + 2, limit);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    // The rectangle is in device units, so it must be built under the identity matrix; the
    // caller's matrix is put back after the clip is made. cairo keeps the clip where it is on the
    // device when the matrix changes.
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    // With no rectangle the path stays empty, and clipping to an empty path shuts out all later
    // drawing until the state is restored.
    if (dx1 > dx0 && dy1 > dy0)
        cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
    cairo_clip(cr);
    cairo_set_matrix(cr, &ctm);
}

// Adds runs of points to the current path; points that are not finite are passed over and runs
// that point outside the array are dropped.
void AppendRuns(cairo_t* cr, const std::vector<KcRdPoint>& points, const KcRdRun* runs,
                size_t count, bool close_all)
{
    const uint64_t size = points.size();
    for (size_t r = 0; r < count; ++r) {
        const KcRdRun& run = runs[r];
        // Summed in 64 bits, as first plus count could wrap around in 32 and pass the range test.
        const uint64_t end = uint64_t(run.first) + run.count;
        if (end > size)
            continue;
        // The subpath starts at the first finite point, wherever in the run it is. If points 0 and
        // 1 are bad, point 2 gets the move_to, and the line never connects to the previous run.
        bool started = false;
        for (uint64_t i = run.first; i < end; ++i) {
            const KcRdPoint& p = points[size_t(i)];
            if (!Finite(p.x) || !Finite(p.y))
                continue;
            if (started) {
                cairo_line_to(cr, p.x, p.y);
            } else {
                cairo_move_to(cr, p.x, p.y);
                started = true;
            }
        }
        if (started && (close_all || run.closed))
            cairo_close_path(cr);
    }
}

bool IsVertexColor(const KcPlBrush* brush)
{
    // GetBrushType is not a const method, hence the cast here and in IsOpaqueSolid; a null brush
    // is simply not of the type asked for.
    return brush && const_cast<KcPlBrush*>(brush)->GetBrushType() == KcPlBrush::VERTEX_COLOR_BRUSH;
}

// A solid colour brush without transparency: figures may then be filled one by one without
// changing the result.
bool IsOpaqueSolid(const KcPlBrush* brush)
{
    return brush && const_cast<KcPlBrush*>(brush)->GetBrushType() == KcPlBrush::SOLID_COLOR_BRUSH &&
           !brush->IsTransparent();
}

KcRdColor ColorAt(const KcRdFlatFigures& flat, uint64_t i)
{
    // Colours may be fewer than points, or absent; a point without one is opaque black, the same
    // default as the mean in ColorLookup.
    if (i < flat.colors.size())
        return flat.colors[size_t(i)];
    return KcRdColor{0, 0, 0, 1};
}

// Returns a new reference that the caller destroys, like the patterns from ShapePainter::Pattern,
// so that callers can treat the two alike.
cairo_pattern_t* Black() { return cairo_pattern_create_rgba(0, 0, 0, 1); }

bool Usable(cairo_pattern_t* pattern)
{
    // cairo's constructors report failure through a pattern in an error state rather than through
    // null, so both have to be tested. Setting a failed pattern as source would put the whole
    // context into an error and end the page.
    return pattern && cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
}

void SetCornerColor(cairo_pattern_t* mesh, unsigned corner, const KcRdColor& c)
{
    cairo_mesh_pattern_set_corner_color_rgba(mesh, corner, c.r, c.g, c.b, c.a);
}

// Point colours looked up by exact position, for triangles the tessellator made from the
// flattened points; a vertex it added (where contours cross) takes the mean colour.
class ColorLookup {
public:
    explicit ColorLookup(const KcRdFlatFigures& flat) : m_flat(flat)
    {
        double sum[4] = {0, 0, 0, 0};
        // Only points that have a colour enter the index, as At reads the colour array with the
        // index found.
        const size_t n = std::min(flat.points.size(), flat.colors.size());
        m_index.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // emplace keeps the first entry for a key, so where several points share a position
            // the first one's colour is used. The mean below still counts each of them.
            m_index.emplace(Key(flat.points[i]), i);
            sum[0] += flat.colors[i].r;
            sum[1] += flat.colors[i].g;
            sum[2] += flat.colors[i].b;
            sum[3] += flat.colors[i].a;
        }
        if (n > 0)
            m_mean = KcRdColor{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n),
                               float(sum[3] / n)};
    }
    KcRdColor At(const KcRdPoint& p) const
    {
        auto it = m_index.find(Key(p));
        // The index refers to the flattened figures passed in and not to a copy, so those must
        // outlive the lookup.
        return it == m_index.end() ? m_mean : m_flat.colors[it->second];
    }

private:
    struct Hash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& k) const
        {
            // The multiplication makes the two coordinates count differently. A plain exclusive or
            // would send every point with x equal to y to the same bucket.
            return std::hash<uint64_t>()(k.first * 0x9e3779b97f4a7c15ULL ^ k.second);
        }
    };
    static std::pair<uint64_t, uint64_t> Key(const KcRdPoint& p)
    {
        uint64_t x, y;
        // The key is the bit pattern of the coordinates, so the match is exact with no tolerance.
        // This needs each coordinate to be eight bytes wide, as that is what gets copied.
        std::memcpy(&x, &p.x, sizeof x);
        std::memcpy(&y, &p.y, sizeof y);
        return std::make_pair(x, y);
    }
    const KcRdFlatFigures& m_flat;
    std::unordered_map<std::pair<uint64_t, uint64_t>, size_t, Hash> m_index;
    KcRdColor m_mean{0, 0, 0, 1};
};

void AddTrianglePatch(cairo_pattern_t* mesh, const KcRdPoint* p, const KcRdColor* c)
{
    // Tested before the patch is begun: a patch that is begun must be ended, and returning halfway
    // would leave the mesh unusable.
    for (int i = 0; i < 3; ++i)
        if (!Finite(p[i].x) || !Finite(p[i].y))
            return;
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, p[0].x, p[0].y);
    cairo_mesh_pattern_line_to(mesh, p[1].x, p[1].y);
    // Three corners are enough, as cairo closes a patch with fewer than four sides back to its
    // first point.
    cairo_mesh_pattern_line_to(mesh, p[2].x, p[2].y);
    for (unsigned i = 0; i < 3; ++i)
        SetCornerColor(mesh, i, c[i]);
    cairo_mesh_pattern_end_patch(mesh);
}

// Gouraud over the area fills: their triangles, coloured by the points they came from.
cairo_pattern_t* FillMesh(const KcRdFlatFigures& flat, KtPlotPathFillRule rule)
{
    std::vector<KcRdPoint> triangles;
    // A null result means there is no area to colour. PaintPath then fills nothing, because for a
    // vertex colour brush it has made no other pattern to fall back on.
    if (!KcRdTriangulateFills(flat, rule, &triangles) || triangles.size() < 3)
        return nullptr;
    const ColorLookup lookup(flat);
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    // Works in steps of three and ignores an incomplete last triangle: with seven points, t takes
    // 0 and 3 and the seventh is not read.
    for (size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        const KcRdColor c[3] = {lookup.At(triangles[t]), lookup.At(triangles[t + 1]),
                                lookup.At(triangles[t + 2])};
        AddTrianglePatch(mesh, &triangles[t], c);
    }
    return mesh;
}

// Gouraud over the triangle lists, one patch per triangle.
cairo_pattern_t* TriangleMesh(const KcRdFlatFigures& flat)
{
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    const uint64_t size = flat.points.size();
    for (size_t t = 0; t + 3 <= flat.triangles.size(); t += 3) {
        KcRdPoint p[3];
        KcRdColor c[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const uint64_t i = flat.triangles[t + k];
            // One index out of range drops the whole triangle and leaves the others. PaintPath
            // makes the same test when it builds the path, so the path and the mesh cover the same
            // triangles.
            inside = inside && i < size;
            if (!inside)
                break;
            p[k] = flat.points[size_t(i)];
            c[k] = ColorAt(flat, i);
        }
        if (inside)
            AddTrianglePatch(mesh, p, c);
    }
    return mesh;
}

// Colours along the stroke: a patch per edge, from the colour of its first point to that of
// its last, widened to the sides; then, beneath them all, patches of the end colours reaching
// past every edge's ends, so that the joins and caps the outline polygons add there are
// covered too (the edge patches, added last, win wherever they reach).
cairo_pattern_t* StrokeMesh(const KcRdFlatFigures& flat, const KcRdStrokeParams& params)
{
    const double limit = std::min(std::max(params.miter_limit, 2.0), 10.0);
    // The half width times the clamped miter limit is how far the patches stretch, sideways and
    // past the ends. With width 2 and a miter limit of 4, reach is 4. An edge from (0, 0) to (10,
    // 0) gets a patch from y -4 to 4, and end patches that cover x -4 to 0 and 10 to 14. The mesh
    // is wider than the stroke, since the outline polygons it is filled through cut off the
    // surplus.
    const double reach = params.width / 2 * limit;
    const uint64_t size = flat.points.size();
    struct Edge {
        KcRdPoint a, b;
        KcRdColor ca, cb;
        double dx, dy; // along the edge, reach long
    };
    std::vector<Edge> edges;
    for (const KcRdRun& run : flat.stroke_runs) {
        const uint64_t end = uint64_t(run.first) + run.count;
        if (end > size || run.count == 0)
            continue;
        // Indices rather than points are kept, so that the colours can still be looked up after
        // points that are not finite have been dropped.
        std::vector<uint64_t> chain;
        for (uint64_t i = run.first; i < end; ++i)
            if (Finite(flat.points[size_t(i)].x) && Finite(flat.points[size_t(i)].y))
                chain.push_back(i);
        if (chain.empty())
            continue;
        // The closing edge is added by repeating the first point. With two points it would only
        // run back over the edge already there.
        if (run.closed && chain.size() > 2)
            chain.push_back(chain.front());
        bool any = false;
        for (size_t k = 0; k + 1 < chain.size(); ++k) {
            const KcRdPoint& a = flat.points[size_t(chain[k])];
            const KcRdPoint& b = flat.points[size_t(chain[k + 1])];
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            // Points that coincide have no direction to divide by, so they make no edge; the
            // negated test also catches NaN.
            if (!(length > 0) || !Finite(length))
                continue;
            edges.push_back(Edge{a, b, ColorAt(flat, chain[k]), ColorAt(flat, chain[k + 1]),
                                 (b.x - a.x) / length * reach, (b.y - a.y) / length * reach});
            any = true;
        }
        // The along-vector is set to (reach, 0) although there is no direction, so the two end
        // patches form a square around the dot. The last loop skips this entry because its ends
        // are equal.
        if (!any) // a dot: its colour all around it
            edges.push_back(Edge{flat.points[size_t(chain[0])], flat.points[size_t(chain[0])],
                                 ColorAt(flat, chain[0]), ColorAt(flat, chain[0]), reach, 0});
    }
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    // The quad from p to q (both moved by the along-vector's multiples), widened by the
    // normal (-dy, dx), coloured from cp to cq.
    auto quad = [&](const KcRdPoint& p, const KcRdPoint& q, double dx, double dy,
                    const KcRdColor& cp, const KcRdColor& cq) {
        cairo_mesh_pattern_begin_patch(mesh);
        cairo_mesh_pattern_move_to(mesh, p.x - dy, p.y + dx);
        cairo_mesh_pattern_line_to(mesh, q.x - dy, q.y + dx);
        cairo_mesh_pattern_line_to(mesh, q.x + dy, q.y - dx);
        cairo_mesh_pattern_line_to(mesh, p.x + dy, p.y - dx);
        SetCornerColor(mesh, 0, cp);
        SetCornerColor(mesh, 1, cq);
        SetCornerColor(mesh, 2, cq);
        SetCornerColor(mesh, 3, cp);
        cairo_mesh_pattern_end_patch(mesh);
    };
    // The end patches of all edges must be in the mesh before the first edge patch. In a single
    // loop, the end patch of a later edge would cover the gradient of an earlier one near their
    // common point.
    for (const Edge& e : edges) {
        quad(KcRdPoint{e.a.x - e.dx, e.a.y - e.dy}, e.a, e.dx, e.dy, e.ca, e.ca);
        quad(e.b, KcRdPoint{e.b.x + e.dx, e.b.y + e.dy}, e.dx, e.dy, e.cb, e.cb);
    }
    for (const Edge& e : edges)
        if (e.a.x != e.b.x || e.a.y != e.b.y)
            quad(e.a, e.b, e.dx, e.dy, e.ca, e.cb);
    return mesh;
}

// Draws one representation's cache into the context.
class ShapePainter {
public:
    // The painter only borrows what it is given and holds state for one drawing, so it is made
    // afresh for each cache. shape may be null, and then no shape transform is applied.
    ShapePainter(cairo_t* cr, KcRdCairoResources& resources, KcRdRenderWork& work,
                 const KcRdCachedGeometry& cache, const KcPlCoreShape* shape, int depth)
        : m_cr(cr), m_resources(resources), m_work(work), m_cache(cache), m_shape(shape),
          m_depth(depth)
    {
    }
    void Paint();

private:
    const KcRdFlatFigures* FlatClip(const KcURefPtrVector<KcPlPathFigure>* figures);
    bool Clip(const KcURefPtrVector<KcPlPathFigure>* figures);
    cairo_pattern_t* Pattern(const KcPlBrush* brush);
    Box PathBounds(const KcPlPathStyle* style) const;
    Box TextBounds();
    void AppendText();
    void FillAreas(KtPlotPathFillRule rule, cairo_pattern_t* pattern, bool opaque);
    void PaintPath(const KcPlPathFigureAppearance* appearance);
    void PaintText(const KcPlTextStyle* style);
    void PaintMarks(const KcPlPathStyle* style);
    void StrokeRuns(const KcRdStrokeParams& params, const KcPlBrush* brush);

    cairo_t* m_cr;
    KcRdCairoResources& m_resources;
    KcRdRenderWork& m_work;
    const KcRdCachedGeometry& m_cache;
    const KcPlCoreShape* m_shape;
    int m_depth;
    Box m_area; // what is painted, in user units: the box patterns are made for
};

const KcRdFlatFigures* ShapePainter::FlatClip(const KcURefPtrVector<KcPlPathFigure>* figures)
{
    // The level of detail is part of the key because the same list flattens to different points at
    // different levels.
    const unsigned int lod = m_cache.GetLod();
    auto key = std::make_pair(static_cast<const void*>(figures), lod);
    auto it = m_resources.clips.find(key);
    // Finding an entry is not the same as finding figures: a stored null comes back at once, so a
    // list that failed is not flattened again for each shape that uses it.
    if (it != m_resources.clips.end())
        return it->second.get();
    std::unique_ptr<KcRdFlatFigures> flat(new (std::nothrow) KcRdFlatFigures());
    if (flat && !KcRdFlattenFigures(*figures, lod, flat.get()))
        flat.reset();
    // The plain pointer is taken before the move. It stays valid when more clips are added,
    // because the map holds pointers and the figures themselves do not move.
    const KcRdFlatFigures* result = flat.get();
    m_resources.clips[key] = std::move(flat);
    return result;
}

// Clips to the figures' area under the non-zero rule (an absent or empty list clips nothing);
// false when nothing of the area is left to draw in.
bool ShapePainter::Clip(const KcURefPtrVector<KcPlPathFigure>* figures)
{
    if (!figures || figures->Empty())
        return true;
    const KcRdFlatFigures* flat = FlatClip(figures);
    // A clip that could not be worked out hides the shape rather than letting it be drawn
    // unclipped.
    if (!flat)
        return false;
    // Figures that are not marked filled still bound the clip with their outlines.
    const std::vector<KcRdRun>& runs =
        flat->fill_runs.empty() ? flat->stroke_runs : flat->fill_runs;
    if (runs.empty())
        return false;
    cairo_new_path(m_cr);
    // Runs are closed whether marked so or not, as a clip needs areas. cairo_clip intersects with
    // the clip already set and consumes the path, so viewport, canvas and style clips add up when
    // called one after the other.
    AppendRuns(m_cr, flat->points, runs.data(), runs.size(), true);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(m_cr);
    return true;
}

// Makes the paint for a brush over the part of m_area that the clip leaves visible. Paint must
// have set m_area first, and the matrix must be the one the brush is drawn under. The caller owns
// the result and has to check it with Usable before setting it as source.
cairo_pattern_t* ShapePainter::Pattern(const KcPlBrush* brush)
{
    KcRdPaintTarget target;
    target.cr = m_cr;
    Box area = m_area;
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(m_cr, &cx0, &cy0, &cx1, &cy1);
    // The smaller box spares pattern work on parts nobody sees. With an area from 0 to 1000 and a
    // clip from 200 to 300, the target runs from 200 to 300. If the clip's extents are not finite
    // the area is used as it is.
    if (Finite(cx0) && Finite(cy0) && Finite(cx1) && Finite(cy1)) {
        area.x0 = std::max(area.x0, cx0);
        area.y0 = std::max(area.y0, cy0);
        area.x1 = std::min(area.x1, cx1);
        area.y1 = std::min(area.y1, cy1);
    }
    target.x0 = area.x0;
    target.y0 = area.y0;
    target.x1 = area.x1;
    target.y1 = area.y1;
    target.brush_depth = m_depth;
    target.work = &m_work;
    return KcRdCreateBrushPattern(brush, target, &m_work.patterns);
}

// Gives a box that is sure to hold all PaintPath draws, and may be larger. It sizes the group and
// the patterns, so a box that is too small would cut off paint, while one too large only costs
// memory and time. It needs the final matrix, because of DevicePixel.
Box ShapePainter::PathBounds(const KcPlPathStyle* style) const
{
    Box box;
    const KcRdFlatFigures& flat = m_cache.GetFlatFigures();
    for (const KcRdPoint& p : flat.points)
        box.Add(p.x, p.y);
    if (const KcRdStrokeParams* plain = m_cache.GetPlainStroke()) {
        // As far as cairo's pen reaches from a point: a miter to its limit, a square cap's
        // corner; the outline is not made for this.
        double reach = plain->start_cap == KT_PLOT_STROKE_CAP_SQUARE ? std::sqrt(2.0) : 1.0;
        if (plain->join == KT_PLOT_STROKE_JOIN_MITER)
            reach = std::max(reach, plain->miter_limit);
        // With width 2 and a miter join limited to 10 the box grows by 10 on each side; with a
        // round join and square caps it grows by about 1.41.
        box.Grow(plain->width / 2 * reach);
    } else {
        // These points already lie on the stroke's outline, so unlike the path's own points they
        // need no allowance for the width.
        for (const KcRdPoint& p : m_cache.GetStrokePolygons().points)
            box.Add(p.x, p.y);
    }
    if (!flat.marks.empty()) {
        const KcPlStroke* stroke = style ? style->GetStroke() : nullptr;
        // The same choice of side as in PaintMarks, and the two have to agree. A square reaches
        // only half its side from its point, so this is ample.
        const double side = stroke ? KcRdStrokeParams::From(stroke).width : DevicePixel(m_cr);
        box.Grow(side);
    }
    box.Grow(DevicePixel(m_cr));
    return box;
}

void ShapePainter::AppendText()
{
    for (const KcRdTextRun& run : m_cache.GetTextRuns()) {
        cairo_matrix_t m;
        cairo_matrix_init(&m, run.matrix[0], run.matrix[1], run.matrix[2], run.matrix[3],
                          run.matrix[4], run.matrix[5]);
        // A run without a face has no glyphs to add, and a matrix without an inverse would fail
        // the context for the rest of the page; such a run is skipped and the others are still
        // drawn.
        if (run.face && Invertible(m))
            KcRdAppendGlyphPath(m_cr, run);
    }
}

Box ShapePainter::TextBounds()
{
    // Measures the text by building its outlines as the current path, so any path the caller had
    // is lost. The path is cleared again afterwards, since otherwise the next fill would include
    // the glyphs.
    cairo_new_path(m_cr);
    AppendText();
    Box box;
    double x0, y0, x1, y1;
    cairo_path_extents(m_cr, &x0, &y0, &x1, &y1);
    cairo_new_path(m_cr);
    // A path with no extent, as for text of spaces only, leaves the box empty, and Paint then
    // draws nothing.
    if (x1 > x0 || y1 > y0) {
        box.Add(x0, y0);
        box.Add(x1, y1);
        box.Grow(DevicePixel(m_cr));
    }
    return box;
}

// Area fills under the rule. Under the default rule every figure fills on its own: the union of
// their areas, painted once (through a coverage mask when the paint is not opaque).
void ShapePainter::FillAreas(KtPlotPathFillRule rule, cairo_pattern_t* pattern, bool opaque)
{
    const KcRdFlatFigures& flat = m_cache.GetFlatFigures();
    const std::vector<KcRdRun>& runs = flat.fill_runs;
    if (runs.empty())
        return;
    // Under these two rules the runs interact, so they have to be in one path and one fill: with
    // even-odd, a ring inside another becomes a hole.
    if (rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD || rule == KT_PLOT_PATH_FILL_RULE_NON_ZERO) {
        cairo_new_path(m_cr);
        AppendRuns(m_cr, flat.points, runs.data(), runs.size(), true);
        cairo_set_fill_rule(m_cr, rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD
                                      ? CAIRO_FILL_RULE_EVEN_ODD
                                      : CAIRO_FILL_RULE_WINDING);
        cairo_set_source(m_cr, pattern);
        cairo_fill(m_cr);
        return;
    }
    // Each pair is a range of runs, from first up to but not including second, that makes up one
    // figure. The runs within a figure still act together in the fill below.
    const std::vector<std::pair<size_t, size_t>> figures = flat.FillFigureRanges(runs.size());
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
    // Two overlapping figures at half opacity would give 0.75 where they overlap if painted one by
    // one. Collected as coverage first, the overlap counts once and stays at 0.5. A single figure
    // or an opaque paint cannot show the difference and skips the extra surface.
    const bool masked = figures.size() > 1 && !opaque;
    if (masked) {
        cairo_push_group_with_content(m_cr, CAIRO_CONTENT_ALPHA);
        cairo_set_source_rgba(m_cr, 0, 0, 0, 1);
    } else {
        cairo_set_source(m_cr, pattern);
    }
    for (const auto& figure : figures) {
        cairo_new_path(m_cr);
        AppendRuns(m_cr, flat.points, runs.data() + figure.first, figure.second - figure.first,
                   true);
        cairo_fill(m_cr);
    }
    if (masked) {
        // Popping the group also restores the state from before the push, so the source is set
        // after it. The returned pattern belongs to this method and is destroyed even if it could
        // not be used.
        cairo_pattern_t* coverage = cairo_pop_group(m_cr);
        cairo_set_source(m_cr, pattern);
        if (Usable(coverage))
            cairo_mask(m_cr, coverage);
        cairo_pattern_destroy(coverage);
    }
}

// Paints in the order areas, triangle lists, stroke, marks, each over the one before. Paint has
// set the matrix, the clips and m_area by then. Without a style there is neither fill nor stroke,
// but triangles with point colours and marks can still be drawn.
void ShapePainter::PaintPath(const KcPlPathFigureAppearance* appearance)
{
    const KcPlPathStyle* style = appearance ? appearance->GetPathStyle() : nullptr;
    KtPlotPathFillRule rule =
        appearance ? appearance->GetFillRule() : KT_PLOT_PATH_FILL_RULE_DEFAULT;
    // Any other value is treated as the default rule, so FillAreas and FillMesh see only the three
    // known ones.
    if (rule != KT_PLOT_PATH_FILL_RULE_EVEN_ODD && rule != KT_PLOT_PATH_FILL_RULE_NON_ZERO)
        rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    const KcRdFlatFigures& flat = m_cache.GetFlatFigures();
    const KcPlBrush* fill = style ? style->GetFill() : nullptr;

    // Areas, then triangle lists, with the fill brush.
    const bool fills = !flat.fill_runs.empty() || flat.triangles.size() >= 3;
    // One pattern serves both areas and triangles, and it is made only if one of them exists. A
    // vertex colour brush has no pattern of its own; its colours come from meshes built further
    // down.
    cairo_pattern_t* fill_pattern = fills && fill && !IsVertexColor(fill) ? Pattern(fill) : nullptr;
    if (!flat.fill_runs.empty() && fill) {
        cairo_pattern_t* paint = IsVertexColor(fill) ? FillMesh(flat, rule) : nullptr;
        // Point colours can carry alpha, so a mesh is passed as not opaque, which makes several
        // figures go through the coverage mask.
        if (Usable(paint))
            FillAreas(rule, paint, false);
        else if (Usable(fill_pattern))
            FillAreas(rule, fill_pattern, IsOpaqueSolid(fill));
        if (paint)
            cairo_pattern_destroy(paint);
    }
    if (flat.triangles.size() >= 3) {
        // Triangles that carry point colours are drawn with them even when the style has no fill
        // brush, unlike areas, which need a brush.
        cairo_pattern_t* mesh =
            IsVertexColor(fill) || (!fill && !flat.colors.empty()) ? TriangleMesh(flat) : nullptr;
        // The paint is either the mesh, owned by this block, or the shared fill pattern. That is
        // why the mesh alone is destroyed at the end of the block and fill_pattern after it.
        cairo_pattern_t* paint = mesh ? mesh : fill_pattern;
        if (Usable(paint)) {
            // All triangles go into one path with one fill, so a transparent paint is not laid
            // down twice where neighbours share an edge, which would show as a line.
            cairo_new_path(m_cr);
            const uint64_t size = flat.points.size();
            for (size_t t = 0; t + 3 <= flat.triangles.size(); t += 3) {
                const uint64_t a = flat.triangles[t], b = flat.triangles[t + 1],
                               c = flat.triangles[t + 2];
                if (a >= size || b >= size || c >= size)
                    continue;
                const KcRdPoint* p[3] = {&flat.points[size_t(a)], &flat.points[size_t(b)],
                                         &flat.points[size_t(c)]};
                if (!Finite(p[0]->x) || !Finite(p[0]->y) || !Finite(p[1]->x) || !Finite(p[1]->y) ||
                    !Finite(p[2]->x) || !Finite(p[2]->y))
                    continue;
                cairo_move_to(m_cr, p[0]->x, p[0]->y);
                cairo_line_to(m_cr, p[1]->x, p[1]->y);
                cairo_line_to(m_cr, p[2]->x, p[2]->y);
                cairo_close_path(m_cr);
            }
            cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source(m_cr, paint);
            cairo_fill(m_cr);
        }
        if (mesh)
            cairo_pattern_destroy(mesh);
    }
    if (fill_pattern)
        cairo_pattern_destroy(fill_pattern);

    const KcPlStroke* stroke = style ? style->GetStroke() : nullptr;
    // A non-null plain stroke means cairo can do the stroking. The outline polygons are then not
    // asked for, which is the costly step this branch avoids.
    if (const KcRdStrokeParams* plain = stroke ? m_cache.GetPlainStroke() : nullptr) {
        StrokeRuns(*plain, stroke->GetBrush());
        PaintMarks(style);
        return;
    }
    // The stroke outline: convex counter-clockwise pieces, whose union fills without seams.
    const KcRdPolygons& polygons = m_cache.GetStrokePolygons();
    if (stroke && !polygons.runs.empty()) {
        const KcPlBrush* brush = stroke->GetBrush();
        // A stroke without a brush is black. For point colours the mesh is made from the original
        // runs and not from the outline, because the outline's points have no colours.
        cairo_pattern_t* paint = !brush ? Black()
                                 : IsVertexColor(brush)
                                     ? StrokeMesh(flat, KcRdStrokeParams::From(stroke))
                                     : Pattern(brush);
        if (Usable(paint)) {
            cairo_new_path(m_cr);
            AppendRuns(m_cr, polygons.points, polygons.runs.data(), polygons.runs.size(), true);
            cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source(m_cr, paint);
            cairo_fill(m_cr);
        }
        if (paint)
            cairo_pattern_destroy(paint);
    }
    PaintMarks(style);
}

cairo_line_cap_t CairoCap(KtPlotStrokeCap cap)
{
    switch (cap) {
    case KT_PLOT_STROKE_CAP_SQUARE: return CAIRO_LINE_CAP_SQUARE;
    case KT_PLOT_STROKE_CAP_ROUND: return CAIRO_LINE_CAP_ROUND;
    default: return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t CairoJoin(KtPlotStrokeJoin join)
{
    switch (join) {
    case KT_PLOT_STROKE_JOIN_BEVEL: return CAIRO_LINE_JOIN_BEVEL;
    case KT_PLOT_STROKE_JOIN_ROUND: return CAIRO_LINE_JOIN_ROUND;
    default: return CAIRO_LINE_JOIN_MITER;
    }
}

// A plain stroke (KcRdIsPlainStroke) handed to cairo_stroke: the same area as its outline
// polygons, without making them, and an SVG or PDF page gets the line, not its outline. cairo
// takes the miter limit in the same sense (miter length over width, a limit below 1 bevels).
void ShapePainter::StrokeRuns(const KcRdStrokeParams& params, const KcPlBrush* brush)
{
    const KcRdFlatFigures& flat = m_cache.GetFlatFigures();
    if (flat.stroke_runs.empty())
        return;
    cairo_pattern_t* paint = brush ? Pattern(brush) : Black();
    if (Usable(paint)) {
        cairo_new_path(m_cr);
        const uint64_t size = flat.points.size();
        for (const KcRdRun& run : flat.stroke_runs) {
            // Runs that are empty or reach past the array are dropped; for the others, p and the
            // indices below it stay inside.
            if (run.count == 0 || uint64_t(run.first) + run.count > size)
                continue;
            const KcRdPoint* p = flat.points.data() + run.first;
            cairo_move_to(m_cr, p[0].x, p[0].y);
            for (uint32_t i = 1; i < run.count; ++i)
                cairo_line_to(m_cr, p[i].x, p[i].y);
            if (run.closed)
                cairo_close_path(m_cr);
        }
        // cairo reads the width in user units at the moment of stroking, so the shape's transform
        // scales the line too, and one that stretches unevenly makes the line uneven.
        cairo_set_line_width(m_cr, params.width);
        // cairo has one cap for both ends of a line, so the start cap stands for both.
        cairo_set_line_cap(m_cr, CairoCap(params.start_cap));
        cairo_set_line_join(m_cr, CairoJoin(params.join));
        cairo_set_miter_limit(m_cr, params.miter_limit);
        cairo_set_source(m_cr, paint);
        cairo_stroke(m_cr);
    }
    if (paint)
        cairo_pattern_destroy(paint);
}

// Point-list points as squares: the stroke's width with its brush, else a device pixel with
// the fill brush, else black.
void ShapePainter::PaintMarks(const KcPlPathStyle* style)
{
    const KcRdFlatFigures& flat = m_cache.GetFlatFigures();
    if (flat.marks.empty())
        return;
    const KcPlStroke* stroke = style ? style->GetStroke() : nullptr;
    // The fill brush is a fallback for styles without a stroke. A stroke that has no brush gives
    // black, even if the style has a fill.
    const KcPlBrush* brush = stroke ? stroke->GetBrush() : (style ? style->GetFill() : nullptr);
    const double side = stroke ? KcRdStrokeParams::From(stroke).width : DevicePixel(m_cr);
    // A zero width stroke or a matrix that collapses areas gives no side, and so no marks.
    if (!(side > 0) || !Finite(side))
        return;
    const double h = side / 2;
    const uint64_t size = flat.points.size();
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(m_cr);
    if (IsVertexColor(brush)) {
        // Runs of marks of one colour share a fill.
        bool open = false;
        KcRdColor current{0, 0, 0, 0};
        for (uint32_t i : flat.marks) {
            if (i >= size || !Finite(flat.points[i].x) || !Finite(flat.points[i].y))
                continue;
            const KcRdColor c = ColorAt(flat, i);
            // A colour change flushes the squares gathered so far with their own colour, before
            // the new one is added. Marks coloured red, red, blue take two fills; red, blue, red
            // take three, as the order of painting is kept. cairo_fill empties the path, so the
            // next square starts a new one.
            if (open && std::memcmp(&c, &current, sizeof c) != 0) {
                cairo_set_source_rgba(m_cr, current.r, current.g, current.b, current.a);
                cairo_fill(m_cr);
            }
            current = c;
            open = true;
            cairo_rectangle(m_cr, flat.points[i].x - h, flat.points[i].y - h, side, side);
        }
        // The last colour has no change after it and is filled here; open stays false if no mark
        // could be used.
        if (open) {
            cairo_set_source_rgba(m_cr, current.r, current.g, current.b, current.a);
            cairo_fill(m_cr);
        }
        return;
    }
    cairo_pattern_t* paint = brush ? Pattern(brush) : Black();
    if (Usable(paint)) {
        for (uint32_t i : flat.marks)
            if (i < size && Finite(flat.points[i].x) && Finite(flat.points[i].y))
                cairo_rectangle(m_cr, flat.points[i].x - h, flat.points[i].y - h, side, side);
        cairo_set_source(m_cr, paint);
        cairo_fill(m_cr);
    }
    if (paint)
        cairo_pattern_destroy(paint);
}

void ShapePainter::PaintText(const KcPlTextStyle* style)
{
    const KcPlBrush* fill = style ? style->GetFill() : nullptr;
    // Without a fill, or with point colours (text has none), text is black.
    cairo_pattern_t* paint = fill && !IsVertexColor(fill) ? Pattern(fill) : Black();
    if (Usable(paint) &&
        cairo_surface_get_type(cairo_get_target(m_cr)) != CAIRO_SURFACE_TYPE_PDF) {
        // Outlines: where cairo rasterises glyphs itself it rounds their positions to whole
        // pixels.
        cairo_new_path(m_cr);
        AppendText();
        cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_source(m_cr, paint);
        cairo_fill(m_cr);
    } else if (Usable(paint)) {
        // As text: a PDF carries the glyphs in an embedded font subset.
        cairo_new_path(m_cr);
        cairo_set_source(m_cr, paint);
        for (const KcRdTextRun& run : m_cache.GetTextRuns()) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, run.matrix[0], run.matrix[1], run.matrix[2], run.matrix[3],
                              run.matrix[4], run.matrix[5]);
            if (run.face && Invertible(m))
                KcRdShowGlyphs(m_cr, run);
        }
    }
    if (paint)
        cairo_pattern_destroy(paint);
}

// Sets up the state, then hands over to PaintText or PaintPath. go turns false at the first step
// that fails or leaves nothing visible, and the steps after it are skipped, but the saved state is
// restored on every path past cairo_save.
void ShapePainter::Paint()
{
    const KcPlCoreShapeRepresentation* representation = m_cache.GetOwner();
    if (!representation)
        return;
    const KcRdShapeStyles styles = KcRdStylesOf(*representation);
    const bool text = styles.text;
    const KcPlPathFigureAppearance* path_appearance = styles.path_appearance;
    const KcPlViewportStyle* viewport = styles.viewport;
    const KcPlCanvasStyle* canvas = styles.canvas;
    const KcPlPathStyle* path_style = styles.path_style;
    const KcPlTextStyle* text_style = styles.text_style;

    const double opacity = styles.Opacity();
    // The negated test also stops on NaN, before any cairo state is touched.
    if (!(opacity > 0))
        return;
    // The path style comes before the text style if both are there; the clip and the style
    // transform below are chosen in the same way, so the three belong to one style. The canvas has
    // its own mask on top.
    const KcPlBrush* masks[2] = {path_style   ? path_style->GetOpacityMask()
                                 : text_style ? text_style->GetOpacityMask()
                                              : nullptr,
                                 canvas ? canvas->GetOpacityMask() : nullptr};
    const KcURefPtrVector<KcPlPathFigure>* style_clip = path_style   ? path_style->GetClipGeometry()
                                                        : text_style ? text_style->GetClipGeometry()
                                                                     : nullptr;

    KcLMatrix3f world;
    representation->GetWorldToModelSpaceTransform(&world);
    const cairo_matrix_t world_matrix = MatrixOfNine(world.GetValues());
    cairo_matrix_t shape_matrix;
    cairo_matrix_init_identity(&shape_matrix);
    if (m_shape && m_shape->GetTransform())
        shape_matrix = MatrixOfAffine(m_shape->GetTransform()->GetTransform());

    // The canvas's clip lies in the canvas's coordinates: those of the shape with the path or
    // text style's own transform (which the shape's transform holds) applied.
    const double(*style_transform)[9] = path_style   ? path_style->GetTransform()
                                        : text_style ? text_style->GetTransform()
                                                     : nullptr;
    cairo_matrix_t style_matrix;
    cairo_matrix_init_identity(&style_matrix);
    if (style_transform)
        style_matrix = MatrixOfNine(*style_transform);
    cairo_matrix_t from_canvas = style_matrix;
    // A style transform without an inverse is not an error yet. It matters only if the canvas has
    // a clip, and then the shape is not drawn.
    const bool canvas_space = cairo_matrix_invert(&from_canvas) == CAIRO_STATUS_SUCCESS;

    cairo_save(m_cr);
    // The order decides which coordinates each clip is in. The viewport's clip is made after the
    // world matrix and before the shape's own, so the shape's transform does not move it; && makes
    // sure no later step runs on a matrix that failed.
    bool go = ApplyTransform(m_cr, world_matrix) &&
              Clip(viewport ? viewport->GetClipGeometry() : nullptr) &&
              ApplyTransform(m_cr, shape_matrix);
    if (go && canvas && canvas->GetClipGeometry() && !canvas->GetClipGeometry()->Empty()) {
        cairo_matrix_t shape_space;
        cairo_get_matrix(m_cr, &shape_space);
        // The inverse undoes the style part of the shape's transform for the time of this clip. If
        // the style moves by (5, 0), the canvas point (5, 0) becomes (0, 0) in the shape, which
        // the shape's transform takes back to where the canvas has it.
        go = canvas_space && ApplyTransform(m_cr, from_canvas) && Clip(canvas->GetClipGeometry());
        // The matrix is put back without cairo_restore, which would drop the clip just made.
        cairo_set_matrix(m_cr, &shape_space);
    }
    go = go && Clip(style_clip);
    if (go) {
        if (canvas)
            cairo_set_antialias(m_cr, canvas->GetAntiAliasEdges() ? CAIRO_ANTIALIAS_DEFAULT
                                                                  : CAIRO_ANTIALIAS_NONE);
        // Measured after the last transform, because both bounds depend on the size of a device
        // pixel under the current matrix, and before anything asks for a pattern.
        m_area = text ? TextBounds() : PathBounds(path_style);
        go = !m_area.IsEmpty();
    }
    if (go) {
        const bool several_figures = m_cache.GetFlatFigures().fill_figure_end.size() > 1;
        // Opacity and masks apply to the shape as a whole. Fading fill and stroke one by one would
        // let the fill show through the half of the stroke that lies over it, so both are drawn in
        // full into a group that is faded once.
        const bool group = opacity < 1 || masks[0] || masks[1];
        // A pushed group is as large as the clip, so without this a small shape would take a
        // surface the size of the page. Several figures count too, as FillAreas may push a group
        // of its own for them.
        if (group || several_figures)
            ClipToDeviceBox(m_cr, m_area);
        if (group)
            cairo_push_group(m_cr);
        if (text)
            PaintText(text_style);
        else
            PaintPath(path_appearance);
        if (group) {
            cairo_pattern_t* content = cairo_pop_group(m_cr);
            // Each round replaces content by content seen through one mask, so coverages multiply:
            // 0.5 from the style and 0.5 from the canvas leave 0.25. The old content is released
            // each time, and after a mask without coverage content is null, which ends the masking
            // and skips the final paint.
            for (const KcPlBrush* mask : masks) {
                if (!mask || !Usable(content))
                    continue;
                // A mask that paints nothing lets nothing through.
                cairo_pattern_t* coverage = IsVertexColor(mask) ? nullptr : Pattern(mask);
                cairo_pattern_t* masked = nullptr;
                if (Usable(coverage)) {
                    cairo_push_group(m_cr);
                    cairo_set_source(m_cr, content);
                    cairo_mask(m_cr, coverage);
                    masked = cairo_pop_group(m_cr);
                }
                if (coverage)
                    cairo_pattern_destroy(coverage);
                cairo_pattern_destroy(content);
                content = masked;
            }
            if (Usable(content)) {
                cairo_set_source(m_cr, content);
                cairo_paint_with_alpha(m_cr, opacity);
            }
            if (content)
                cairo_pattern_destroy(content);
        }
    }
    // The path is not part of what cairo_save keeps, so it is cleared by hand to stop it from
    // leaking into the next shape.
    cairo_new_path(m_cr);
    cairo_restore(m_cr);
}

// Installs a KcRdTesselator for a scope unless one is installed, and puts the previous back.
// It is installed for this thread only: renders on other threads keep their own.
class TesselatorScope {
public:
    // With force, the scope's own tessellator at lod is used. Without it, one of this kind that is
    // already there is kept, and any other is replaced at that one's level, so lod counts only
    // when there was none. DrawPage forces its level, and the scope in KcRdDrawShapesFor inside it
    // then leaves that in place.
    explicit TesselatorScope(unsigned int lod, bool force)
        : m_previous(KcPlotTesselator::GetTesselatorImpl()), m_own(lod)
    {
        m_installed = force || !dynamic_cast<KcRdTesselator*>(m_previous);
        if (m_installed) {
            if (!force && m_previous)
                m_own.SetLod(m_previous->GetLod());
            // This is what the thread itself had set, which may be null, and it is what goes back
            // in the destructor. m_previous is used just to look at the kind and level in force.
            // Scopes have to end in the reverse order of their start.
            m_previous_own = KcPlotTesselator::GetThreadTesselatorImpl();
            KcPlotTesselator::SetThreadTesselatorImpl(&m_own);
        }
    }
    ~TesselatorScope()
    {
        if (m_installed)
            KcPlotTesselator::SetThreadTesselatorImpl(m_previous_own);
    }

private:
    KcPlotTesselator* m_previous;
    KcPlotTesselator* m_previous_own = nullptr;
    KcRdTesselator m_own;
    bool m_installed = false;
};


const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    // Looks at the first geometry only. A null shape, a missing reference or another kind of
    // geometry gives null, which callers take as nothing to draw.
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

double UnitsPerInch(KtPlotPaperAttributeUnits units)
{
    switch (units) {
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS: return 96.0;
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES: return 25.4;
    default: return 1.0;
    }
}

// Maps page coordinates (y up from the lower left) to the device at scale device units per
// page unit, with the paper's clip and transform applied.
bool SetUpPage(cairo_t* cr, const KcRdSheet& sheet, const KcRdPage& page, double scale,
               double device_height)
{
    cairo_matrix_t m;
    // Flips y so that the page's lower edge lands on device_height. With y0 = 0, a height of 11, a
    // scale of 100 and a device height of 1100, y = 0 goes to 1100 and y = 11 to 0. The y0 term
    // shifts pages that do not start at zero.
    cairo_matrix_init(&m, scale, 0, 0, -scale, -page.x0 * scale, page.y0 * scale + device_height);
    if (!Invertible(m))
        return false;
    cairo_set_matrix(cr, &m);
    const KcPlPaperStyle* paper = sheet.paper.GetPtr();
    if (!paper)
        return true;
    // The colour is painted before the paper's clip is set, so it covers the whole page and not
    // just the clipped part.
    if (paper->GetVisible()) {
        const KcPlColor& c = paper->GetColor();
        cairo_set_source_rgba(cr, c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0,
                              c.Alpha() / 255.0);
        cairo_paint(cr);
    }
    const double* clip = paper->GetClip(0);
    // A clip without width or height counts as no clip. The corners may come in either order,
    // which min and fabs below sort out.
    if (clip[2] != clip[0] && clip[3] != clip[1] && Finite(clip[0]) && Finite(clip[1]) &&
        Finite(clip[2]) && Finite(clip[3])) {
        cairo_rectangle(cr, std::min(clip[0], clip[2]), std::min(clip[1], clip[3]),
                        std::fabs(clip[2] - clip[0]), std::fabs(clip[3] - clip[1]));
        cairo_clip(cr);
    }
    // Applied after the clip, so the clip stays in page coordinates and only the shapes are moved.
    if (paper->GetTransform() && !ApplyTransform(cr, MatrixOfNine(*paper->GetTransform())))
        return false;
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void SetError(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
}

} // namespace

// ---- Sheets -----------------------------------------------------------------------------------

bool KcRdSheet::AddResource(const KcPlResource* resource)
{
    if (!resource)
        return true;
    const KcURefPtrVector<KcPlCoreShape>& geometry = resource->GetGeometry();
    // Null entries are passed over. False means the list could not grow, and the shapes added
    // before that remain in it.
    for (int i = 0; i < geometry.Size(); ++i)
        if (geometry[i] && !shapes.PushBack(geometry[i]))
            return false;
    return true;
}

bool KcRdSheet::Read(const char* path, std::string* error)
{
    const std::string name = path ? path : "";
    if (name.empty()) {
        SetError(error, "no file name given");
        return false;
    }
    KcUReadStream stream(path);
    return ReadFrom(&stream, name, error);
}

bool KcRdSheet::ReadBytes(const uint8_t* data, size_t size, const char* name,
                          std::string* error)
{
    KcUReadStream stream(data, size);
    return ReadFrom(&stream, name ? name : "the data", error);
}

bool KcRdSheet::ReadFrom(KcUReadStream* stream_pointer, const std::string& name,
                         std::string* error)
{
    KcUReadStream& stream = *stream_pointer;
    // The nodes are gathered in a separate sheet and handed over at the very end, so a stream that
    // fails halfway leaves this sheet as it was.
    KcRdSheet read;
    if (stream.IsError()) {
        const int code = stream.GetErrorCode();
        if (code == KCU_STREAM_ERROR_IO)
            SetError(error, "cannot read " + name);
        else if (code == KCU_STREAM_ERROR_BAD_HEADER && stream.GetFormatVersion() != 0)
            SetError(error, name + ": byte 4: format version " +
                                std::to_string(stream.GetFormatVersion()) +
                                ", which this build does not read");
        else if (code == KCU_STREAM_ERROR_BAD_HEADER)
            SetError(error, name + " is not a node stream (it does not begin \"KCNS\")");
        else
            SetError(error, name + ": " + KcUStreamErrorText(code));
        return false;
    }
    while (!stream.IsError() && stream.GetRemaining() > 0) {
        // Taken before the read, so that the message gives the byte where the bad node starts and
        // not where reading stopped.
        const size_t at = stream.GetPosition();
        KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&stream, KcOglNode::GetClassType()));
        if (stream.IsError()) {
            SetError(error, name + ": byte " + std::to_string(at) + ": " +
                                KcUStreamErrorText(stream.GetErrorCode()) +
                                "; the file cannot be read past it");
            return false;
        }
        // The first paper style wins and later ones are ignored. Resources give their shapes, core
        // shapes are taken directly, and nodes of other kinds are read past. The order of the
        // stream is kept, and with it the order of drawing.
        if (auto* paper_style = dynamic_cast<KcPlPaperStyle*>(node.GetPtr())) {
            if (read.paper.IsNull())
                read.paper = paper_style;
        } else if (auto* resource = dynamic_cast<KcPlResource*>(node.GetPtr())) {
            if (!read.AddResource(resource)) {
                SetError(error, name + ": out of memory");
                return false;
            }
        } else if (auto* shape = dynamic_cast<KcPlCoreShape*>(node.GetPtr())) {
            if (!read.shapes.PushBack(shape)) {
                SetError(error, name + ": out of memory");
                return false;
            }
        }
    }
    // Either one is enough: paper alone makes a blank page, and shapes alone get a page fitted
    // around them by KcRdPageOf.
    if (read.paper.IsNull() && read.shapes.Empty()) {
        SetError(error, name + " holds nothing to draw: no paper style and no core shapes");
        return false;
    }
    paper = read.paper;
    shapes = read.shapes;
    return true;
}

// ---- The context ------------------------------------------------------------------------------

KcRdCairoContext::KcRdCairoContext(cairo_t* cr) : m_cr(cr) {}

// Frees the flattened clips and the context's own work. The cairo_t belongs to the caller and is
// left alone.
KcRdCairoContext::~KcRdCairoContext() { delete m_resources; }

void KcRdCairoContext::DrawCachedGeometry(const KcRdCachedGeometry& cache)
{
    // A context cairo has failed draws nothing more; neither does a cache that is not built.
    if (!m_cr || cairo_status(m_cr) != CAIRO_STATUS_SUCCESS ||
        !const_cast<KcRdCachedGeometry&>(cache).IsValid() || !cache.GetOwner())
        return;
    if (!m_resources) {
        m_resources = new (std::nothrow) KcRdCairoResources();
        if (!m_resources)
            return;
    }
    if (!m_work) {
        // A context used on its own gets its work on the first drawing and keeps it, so its later
        // shapes share the same pattern cache.
        m_resources->own_work.reset(new (std::nothrow) KcRdRenderWork(
            KcRdRenderOptions::kDefaultTileShapeBudget));
        m_work = m_resources->own_work.get();
        if (!m_work)
            return;
        m_work->tiles_written_once = KcRdWritesTilesOnce(cairo_get_target(m_cr));
    }
    // Counted before painting, so a shape that turns out to be clipped away or fully transparent
    // is included in the number KcRdDrawShapesFor returns.
    ++m_painted;
    m_work->Painted(1, m_brush_depth);
    ShapePainter(m_cr, *m_resources, *m_work, cache, m_shape, m_brush_depth).Paint();
}

// ---- Drawing and pages ------------------------------------------------------------------------

void KcRdDrawShapes(cairo_t* cr, const KcURefPtrVector<KcPlCoreShape>& shapes, int brush_depth,
                    const std::function<void(size_t, size_t)>& progress, bool keep_caches)
{
    // One work for the whole call, so shapes with the same brush can share its pattern. It ends
    // with the call, together with what it has cached.
    KcRdRenderWork work(KcRdRenderOptions::kDefaultTileShapeBudget);
    work.tiles_written_once = cr && KcRdWritesTilesOnce(cairo_get_target(cr));
    KcRdDrawShapesFor(cr, shapes, brush_depth, &work, progress, keep_caches);
}

size_t KcRdDrawShapesFor(cairo_t* cr, const KcURefPtrVector<KcPlCoreShape>& shapes,
                         int brush_depth, KcRdRenderWork* work,
                         const std::function<void(size_t, size_t)>& progress, bool keep_caches)
{
    if (!cr)
        return 0;
    const size_t total = size_t(std::max(shapes.Size(), 0));
    // Not forced, so a level set by an outer scope holds; medium applies when there is no
    // tessellator at all.
    TesselatorScope tesselator(KcPlotTesselator::LOD_MEDIUM, false);
    KcRdCairoContext context(cr);
    context.SetBrushDepth(brush_depth);
    context.SetWork(work);
    size_t done = 0;
    for (size_t index = 0; index < total; ++index) {
        const KcPlCoreShape* shape = shapes[int(index)];
        if (const KcPlCoreShapeRepresentation* representation = RepresentationOf(shape)) {
            // The painter takes the shape's transform from the context, so the shape must be set
            // before the representation is rendered, and it is taken out again so that no pointer
            // to it stays behind.
            context.SetShape(shape);
            // Representations are never const objects; drawing builds their caches.
            auto* drawn = const_cast<KcPlCoreShapeRepresentation*>(representation);
            drawn->OGSRender(&context);
            // Dropping each cache once it is drawn keeps memory at about one shape's worth instead
            // of the whole sheet's; keep_caches trades that for faster repeated drawing.
            if (!keep_caches)
                drawn->ClearCachedData();
            context.SetShape(nullptr);
            context.ClearRecord();
        }
        // Shapes without a representation are counted too, so progress ends at total. The return
        // value counts what was painted and can differ from it.
        ++done;
        if (progress)
            progress(done, total);
    }
    return context.GetShapesPainted();
}

// Fills box with min x, min y, max x, max y in model space and returns true, or returns false with
// box untouched when no shape has usable bounds.
bool KcRdShapesBounds(const KcURefPtrVector<KcPlCoreShape>& shapes, double box[4])
{
    KcLBox2f total;
    for (int i = 0; i < shapes.Size(); ++i) {
        const KcPlCoreShape* shape = shapes[i];
        const KcPlCoreShapeRepresentation* representation = RepresentationOf(shape);
        if (!representation)
            continue;
        KcLBox2f bounds;
        shape->CalcBoundingBox(&bounds);
        if (bounds.IsEmpty())
            continue;
        KcLMatrix3f world;
        representation->GetWorldToModelSpaceTransform(&world);
        bounds.Transform(world.ToAffine());
        // A shape with infinite bounds is left out of the union, as a single one would make the
        // whole page infinite. It is still drawn if it reaches into the page.
        if (bounds.IsEmpty() || !Finite(bounds.GetMin().x()) || !Finite(bounds.GetMin().y()) ||
            !Finite(bounds.GetMax().x()) || !Finite(bounds.GetMax().y()))
            continue;
        total.ExtendBy(bounds);
    }
    if (total.IsEmpty())
        return false;
    box[0] = total.GetMin().x();
    box[1] = total.GetMin().y();
    box[2] = total.GetMax().x();
    box[3] = total.GetMax().y();
    return true;
}

KcRdPage KcRdPageOf(const KcRdSheet& sheet, double dpi)
{
    KcRdPage page;
    if (const KcPlPaperStyle* paper = sheet.paper.GetPtr()) {
        page.units_per_inch = UnitsPerInch(paper->GetUnits());
        const double w = paper->GetSize()[0], h = paper->GetSize()[1];
        if (w > 0 && h > 0 && Finite(w) && Finite(h)) {
            page.width = w;
            page.height = h;
        }
    } else {
        page.units_per_inch = 96.0;
        double box[4];
        if (KcRdShapesBounds(sheet.shapes, box)) {
            const double w = box[2] - box[0], h = box[3] - box[1];
            double mx = 0.04 * w, my = 0.04 * h;
            if (!(mx > 0))
                mx = my > 0 ? my : 1.0;
            if (!(my > 0))
                my = mx;
            page.x0 = box[0] - mx;
            page.y0 = box[1] - my;
            page.width = w + 2 * mx;
            page.height = h + 2 * my;
            if (!Finite(page.width) || !Finite(page.height) || !Finite(page.x0) || !Finite(page.y0))
                page = KcRdPage();
        }
    }
    const double scale = dpi / page.units_per_inch;
    // A part of a pixel gets a whole one, but the small allowance keeps rounding noise from adding
    // a row: 816.0000001 stays 816. A paper of 8.5 by 11 with one unit to the inch at 96 dpi gives
    // 816 by 1056.
    const double pw = std::ceil(page.width * scale - 1e-6);
    const double ph = std::ceil(page.height * scale - 1e-6);
    // Outside this range the conversion to int would be undefined, so the page keeps its default
    // pixel size, and CheckedPage refuses one that is not positive. NaN fails the comparisons as
    // well.
    if (scale > 0 && Finite(scale) && pw >= 1 && ph >= 1 && pw <= INT_MAX && ph <= INT_MAX) {
        page.pixel_width = int(pw);
        page.pixel_height = int(ph);
    }
    return page;
}

namespace {

// Draws the sheet's page onto the context with the tessellator at the level asked for.
bool DrawPage(cairo_t* cr, const KcRdSheet& sheet, const KcRdPage& page, double scale,
              double device_height, const KcRdRenderOptions& options, std::string* error)
{
    // Forced, so the level in the options holds even if the caller has a tessellator of this kind
    // installed. The scope must stay open until the shapes are drawn, since their caches are built
    // during the drawing.
    TesselatorScope tesselator(options.lod, true);
    KcRdRenderWork work(options.tile_shape_budget);
    work.tiles_written_once = KcRdWritesTilesOnce(cairo_get_target(cr));
    if (SetUpPage(cr, sheet, page, scale, device_height))
        KcRdDrawShapesFor(cr, sheet.shapes, 0, &work, options.progress, options.keep_caches);
    // Copied before the status is checked, so the caller gets the report for a failed drawing too.
    if (options.report)
        *options.report = work.report;
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        SetError(error, std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr)));
        return false;
    }
    return true;
}

bool CheckedPage(const KcRdSheet& sheet, const KcRdRenderOptions& options, KcRdPage* page,
                 std::string* error)
{
    if (!(options.dpi > 0) || !Finite(options.dpi)) {
        SetError(error, "the resolution must be a positive number of dots per inch");
        return false;
    }
    *page = KcRdPageOf(sheet, options.dpi);
    if (page->pixel_width <= 0 || page->pixel_height <= 0) {
        SetError(error, sheet.paper.IsNull() ? "nothing to draw: the sheet has no paper and no "
                                               "shape with finite bounds"
                                             : "the paper has no usable size");
        return false;
    }
    // Multiplied in 64 bits, as two int sizes can overflow. 16384 by 16384 is exactly 2^28 and
    // passes; one more column is refused. The limit also holds for SVG and PDF, which come through
    // here with the same resolution.
    const uint64_t pixels = uint64_t(page->pixel_width) * uint64_t(page->pixel_height);
    if (pixels > (uint64_t(1) << 28)) {
        SetError(error, "the page would be " + std::to_string(page->pixel_width) + " by " +
                            std::to_string(page->pixel_height) +
                            " pixels, more than 2^28: lower the resolution");
        return false;
    }
    return true;
}

// The file a surface is written to through cairo's stream functions: a file that replaces the
// old one only when complete, counting the bytes for the progress callback.
struct FileSink {
    explicit FileSink(const char* path) : file(path) {}
    KcUAtomicFile file;
    uint64_t bytes = 0;
    // Borrowed from the render options, which must outlive the sink. It may point to an empty
    // function, so Write tests both the pointer and the function.
    const std::function<void(uint64_t)>* writing = nullptr;

    static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length)
    {
        auto* sink = static_cast<FileSink*>(closure);
        // Returning an error here makes cairo mark the surface as failed, and the caller finds
        // that in the surface's status. Bytes are counted once the file has taken them.
        if (!sink->file.Write(data, length))
            return CAIRO_STATUS_WRITE_ERROR;
        sink->bytes += length;
        if (sink->writing && *sink->writing)
            (*sink->writing)(sink->bytes);
        return CAIRO_STATUS_SUCCESS;
    }
    // The system's cause when the file failed, otherwise cairo's.
    std::string ErrorOf(cairo_status_t status) const
    {
        // The file is asked first because cairo would only say that writing failed, while the file
        // knows why.
        if (file.IsError())
            return file.GetErrorText();
        return status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status)
                                              : "an unknown error";
    }
};

// An SVG or PDF page of the page's size in points (72 to the inch). The PDF surface embeds the
// glyphs it draws as font subsets.
bool RenderVectorFile(const KcRdSheet& sheet, const KcRdRenderOptions& options, const char* path,
                      bool pdf, std::string* error)
{
    const std::string name = path;
    KcRdPage page;
    if (!CheckedPage(sheet, options, &page, error))
        return false;
    // Pages of plain geometry are streamed out as they are drawn; cairo's SVG surface holds
    // the whole page until it ends.
    if (!pdf && options.stream_svg) {
        const KcRdSvgResult streamed = KcRdWriteStreamedSvg(sheet, options, page, path, error);
        // NOT_STREAMABLE is the one result that goes on to cairo. After any other the work is
        // finished or has failed, and error was passed along to be filled.
        if (streamed != KcRdSvgResult::NOT_STREAMABLE)
            return streamed == KcRdSvgResult::WRITTEN;
    }
    // With 25.4 units to the inch, a page 210 wide comes to about 595 points.
    const double scale = 72.0 / page.units_per_inch;
    const double width = page.width * scale, height = page.height * scale;
    FileSink sink(path);
    sink.writing = &options.writing;
    if (sink.file.IsError()) {
        SetError(error, "cannot write " + name + ": " + sink.file.GetErrorText());
        return false;
    }
    cairo_surface_t* surface =
        pdf ? cairo_pdf_surface_create_for_stream(&FileSink::Write, &sink, width, height)
            : cairo_svg_surface_create_for_stream(&FileSink::Write, &sink, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        SetError(error, "cannot write " + name + ": " + sink.ErrorOf(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return false;
    }
    if (pdf)
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "kcplot");
    // Drawn in the PNG's pixels at the same resolution, which the device scale turns into
    // points: what is one pixel wide (hatch lines, marks) is as wide as in the PNG.
    const double pixels = options.dpi / page.units_per_inch;
    // At 144 dpi the context draws 144 units to the inch and the device scale of 0.5 brings them
    // to 72 points. It has to be set before the context is created and drawn on.
    cairo_surface_set_device_scale(surface, 72.0 / options.dpi, 72.0 / options.dpi);
    cairo_t* cr = cairo_create(surface);
    bool ok = DrawPage(cr, sheet, page, pixels, page.height * pixels, options, error);
    cairo_destroy(cr);
    // Finishing writes what cairo still holds through the sink, so the status is read after it and
    // before the surface is destroyed. The sink must still be alive at this point.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // The file is committed only if both the drawing and the writing went well. After a failed
    // drawing the message from DrawPage is kept.
    if (ok && (status != CAIRO_STATUS_SUCCESS || !sink.file.Commit())) {
        SetError(error, "cannot write " + name + ": " + sink.ErrorOf(status));
        ok = false;
    }
    if (ok && options.writing)
        options.writing(sink.bytes);
    return ok;
}

} // namespace

// The caller owns the surface returned and frees it with cairo_surface_destroy; on null, error
// says why. Where neither paper nor shapes paint, the pixels stay transparent.
cairo_surface_t* KcRdRenderImage(const KcRdSheet& sheet, const KcRdRenderOptions& options,
                                 std::string* error)
{
    KcRdPage page;
    if (!CheckedPage(sheet, options, &page, error))
        return nullptr;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page.pixel_width, page.pixel_height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        SetError(error, "cannot make an image of " + std::to_string(page.pixel_width) + " by " +
                            std::to_string(page.pixel_height) +
                            " pixels: " + cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // The page's top edge on the image's top, as SVG and PDF readers place it: a page of a
    // fraction of a pixel more leaves that fraction of the last row and column blank.
    const double scale = options.dpi / page.units_per_inch;
    const bool ok = DrawPage(cr, sheet, page, scale, page.height * scale, options, error);
    cairo_destroy(cr);
    // Makes sure all drawing has reached the pixels before the caller reads them directly.
    cairo_surface_flush(surface);
    if (!ok) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

bool KcRdRenderFile(const KcRdSheet& sheet, const KcRdRenderOptions& options, const char* path,
                    std::string* error)
{
    const std::string name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "out.d/page" has no extension, while
    // "page.PNG" gives png.
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash)
            ? std::string()
            : Lower(name.substr(dot + 1));
    if (extension == "png") {
        // The image is finished before the output file is opened, so a sheet that cannot be drawn
        // does not touch the file.
        cairo_surface_t* surface = KcRdRenderImage(sheet, options, error);
        if (!surface)
            return false;
        FileSink sink(path);
        sink.writing = &options.writing;
        const cairo_status_t status =
            sink.file.IsError() ? CAIRO_STATUS_WRITE_ERROR
                                : cairo_surface_write_to_png_stream(surface, &FileSink::Write, &sink);
        cairo_surface_destroy(surface);
        // Commit is reached only when every byte was written, and a failure of the commit itself
        // is reported the same way.
        if (status != CAIRO_STATUS_SUCCESS || !sink.file.Commit()) {
            SetError(error, "cannot write " + name + ": " + sink.ErrorOf(status));
            return false;
        }
        // A last call with the final size, made after the file is in place.
        if (options.writing)
            options.writing(sink.bytes);
        return true;
    }
    if (extension == "svg" || extension == "pdf")
        return RenderVectorFile(sheet, options, path, extension == "pdf", error);
    SetError(error, name.empty() ? std::string("no output file name given")
                                 : name + ": the output must be a .png, .svg or .pdf file");
    return false;
}

// ---- KcPlRender -------------------------------------------------------------------------------

KcRdRender::~KcRdRender() {}

bool KcRdRender::BeginFrame(KcOglOGSContext* context)
{
    // The context is borrowed, not owned, and has to live until EndFrame. A null context starts no
    // frame, and RenderGeometry then does nothing.
    m_context = context;
    return context != nullptr;
}

void KcRdRender::RenderGeometry(KcOglGeometry* geometry)
{
    if (m_context && geometry)
        geometry->OGSRender(m_context);
}

void KcRdRender::EndFrame() { m_context = nullptr; }
