/*
 * Turns plot shapes into flat geometry (fill triangles, stroke outline polygons and marks) held in
 * a cache on the shape's representation, and answers drawing, picking, counting and bounds from
 * it. Tessellate finds or attaches the cache and has Build empty and refill it: curves or glyphs
 * are flattened first, since fills, strokes and marks all read those flat points. A plain stroke's
 * outline is left pending and made by GetStrokePolygons when something first asks for it, so the
 * flat points must stay unchanged until then. CalcStatistics works out the same kinds of figures
 * without touching the attached cache.
 */
#include "kcplot_render/KcRdTesselator.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "kcogl/KcOglContext.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot_render/KcRdCairoRender.h"

namespace {

// Clamps instead of narrowing: with a 32-bit unsigned int, a count of 4294967296 would wrap to 0
// and read as nothing to draw.
unsigned int Saturated(size_t count)
{
    return count > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(count);
}

// Every shape lies in the plane z = 0; PickFrustum relies on this when it tests the volume's
// depth.
KcOglVec3f At(const KcRdPoint& p) { return KcOglVec3f(p.x, p.y, 0.0); }

// Whether the triangle (or the segment or point it degenerates to) meets the rectangle
// [x0, x1] x [y0, y1]: no separating axis among the rectangle's axes and the triangle's edge
// normals.
bool TriangleMeetsBox(const KcRdPoint& a, const KcRdPoint& b, const KcRdPoint& c, double x0,
                      double y0, double x1, double y1)
{
    // The rectangle's own two axes come first, as plain comparisons of extents. They are strict,
    // so a triangle that only touches the border still meets the rectangle.
    if (std::max({a.x, b.x, c.x}) < x0 || std::min({a.x, b.x, c.x}) > x1 ||
        std::max({a.y, b.y, c.y}) < y0 || std::min({a.y, b.y, c.y}) > y1)
        return false;
    const KcRdPoint* v[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        const KcRdPoint& p = *v[i];
        const KcRdPoint& q = *v[(i + 1) % 3];
        // The edge turned by a quarter, left unnormalised: both shapes are projected on the same
        // axis, so its length does not change the comparison.
        const double nx = q.y - p.y;
        const double ny = p.x - q.x;
        // Two equal corners give no direction to test. A triangle shrunk to a segment still gets
        // its axis from the other two edges, and one shrunk to a point is settled by the extents
        // above.
        if (nx == 0.0 && ny == 0.0)
            continue;
        double lo = 0.0, hi = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = nx * v[k]->x + ny * v[k]->y;
            lo = k == 0 ? d : std::min(lo, d);
            hi = k == 0 ? d : std::max(hi, d);
        }
        // Example: the triangle (0,0), (4,0), (0,4) and the box [3,5] x [3,5] overlap in x and in
        // y. The edge from (4,0) to (0,4) has the normal (4,4): the triangle projects to 0..16 and
        // the box to 24..40, so this axis separates them.
        const double corners[4] = {nx * x0 + ny * y0, nx * x1 + ny * y0, nx * x0 + ny * y1,
                                   nx * x1 + ny * y1};
        const double box_lo = *std::min_element(corners, corners + 4);
        const double box_hi = *std::max_element(corners, corners + 4);
        if (box_hi < lo || box_lo > hi)
            return false;
    }
    return true;
}

// Calls visit(a, b, c) for every triangle of the pieces, each fanned from its first point.
template <class Visit>
void ForEachFanTriangle(const KcRdPolygons& polygons, Visit visit)
{
    const std::vector<KcRdPoint>& points = polygons.points;
    for (const KcRdRun& run : polygons.runs) {
        // Fewer than three points enclose nothing. The sum is taken in size_t so that a narrower
        // type cannot wrap it back under the size, and a run reaching past the points is passed
        // over.
        if (run.count < 3 || size_t(run.first) + run.count > points.size())
            continue;
        const KcRdPoint* p = points.data() + run.first;
        // A run of n points gives n - 2 triangles: five points give (0,1,2), (0,2,3) and (0,3,4).
        // The fan covers a piece exactly when it is convex, or at least wholly visible from its
        // first point.
        for (uint32_t k = 1; k + 1 < run.count; ++k)
            visit(p[0], p[k], p[k + 1]);
    }
}

} // namespace

// Tells whether a stroke can be kept as its runs and parameters instead of outline polygons.
// BuildPath asks this once the figures are flattened, because the answer can depend on the points
// as well as on the style.
bool KcRdIsPlainStroke(const KcPlStroke* stroke, const KcRdStrokeParams& params,
                       const KcRdFlatFigures& flat)
{
    if (!stroke || !params.dashes.empty() || stroke->GetIsThicknessVariable() ||
        stroke->GetAdaptivePatterns() || params.start_cap != params.end_cap ||
        params.start_cap == KT_PLOT_STROKE_CAP_TRIANGLE)
        return false;
    const KcPlBrush* brush = stroke->GetBrush();
    if (brush &&
        const_cast<KcPlBrush*>(brush)->GetBrushType() == KcPlBrush::VERTEX_COLOR_BRUSH)
        return false;
    // Flat caps need no look at the points; the loop below matters only for the other caps that
    // get this far.
    if (params.start_cap == KT_PLOT_STROKE_CAP_FLAT)
        return true;
    const size_t size = flat.points.size();
    for (const KcRdRun& run : flat.stroke_runs) {
        if (run.count == 0 || size_t(run.first) + run.count > size)
            continue;
        const KcRdPoint* p = flat.points.data() + run.first;
        uint32_t k = 1;
        // Looks for a first point that differs from the start, compared exactly. For (2,2), (2,2),
        // (2,2), k reaches 3, the run's count, so the run has no length and no direction; a single
        // point ends the same way at once. One such run makes the whole stroke not plain.
        while (k < run.count && p[k].x == p[0].x && p[k].y == p[0].y)
            ++k;
        if (k == run.count)
            return false;
    }
    return true;
}

// -- KcRdCachedGeometry -----------------------------------------------------------------------

KcRdCachedGeometry::KcRdCachedGeometry(const KcPlCoreShapeRepresentation* owner) : m_owner(owner)
{
}

KcRdCachedGeometry::~KcRdCachedGeometry() {}

// A cairo context is handed the whole cache to draw from; another context is only told how many
// primitives of each kind there are.
void KcRdCachedGeometry::OGSRender(KcOglOGSContext* context)
{
    if (!context)
        return;
    // Decided before anything is counted, because GetNumTriangles makes a pending stroke outline,
    // work that a plain stroke drawn from its runs does not need.
    if (auto* cairo = dynamic_cast<KcRdCairoContext*>(context)) {
        cairo->DrawCachedGeometry(*this);
        return;
    }
    const unsigned int triangles = GetNumTriangles();
    if (triangles > 0)
        context->SendDraw(KcLPrimitiveTypes::TRIANGLES, triangles);
    if (!m_flat.marks.empty())
        context->SendDraw(KcLPrimitiveTypes::POINTS, Saturated(m_flat.marks.size()));
}

void KcRdCachedGeometry::Clear()
{
    // Replaced, not emptied, so that a stale cache keeps no memory.
    m_flat = KcRdFlatFigures();
    m_text_runs = std::vector<KcRdTextRun>();
    m_fill_triangles = std::vector<KcRdPoint>();
    m_stroke_polygons = KcRdPolygons();
    // With the flag down, GetStrokePolygons returns the empty polygons. The stroke's level needs
    // no reset: it is read only while an outline is pending, and SetPlainStroke sets the two
    // together.
    m_strokes_pending = false;
    m_plain_stroke = false;
    m_stroke_params = KcRdStrokeParams();
    m_valid = false;
}

// Non-null parameters mark the stroke as plain with its outline still to be made; null marks it as
// neither. Both ways drop the outline held so far. The parameters are copied, so the caller may
// pass the address of a local, as BuildPath does.
void KcRdCachedGeometry::SetPlainStroke(const KcRdStrokeParams* params, unsigned int lod)
{
    m_stroke_polygons.Clear();
    m_plain_stroke = params != nullptr;
    m_strokes_pending = m_plain_stroke;
    m_stroke_params = params ? *params : KcRdStrokeParams();
    m_stroke_lod = lod;
}

// Const for its callers, yet the first call after SetPlainStroke does the stroking and stores the
// result; later calls return what is stored. An outline that BuildPath made directly is never
// pending and comes back as it is.
const KcRdPolygons& KcRdCachedGeometry::GetStrokePolygons() const
{
    if (!m_strokes_pending)
        return m_stroke_polygons;
    // Lowered before the work starts, so a failed attempt is not repeated on every count, pick or
    // bounds query: later calls get the empty polygons.
    m_strokes_pending = false;
    bool made = true;
    try {
        for (const KcRdRun& run : m_flat.stroke_runs) {
            // The order matters: the range is checked before the run's pointer is used, and the
            // size limit after the run has been appended. With no runs at all, made stays true and
            // the outline is simply empty.
            made = size_t(run.first) + run.count <= m_flat.points.size() &&
                   KcRdStrokeRun(m_flat.points.data() + run.first, run.count, run.closed,
                                 m_stroke_params, m_stroke_lod, &m_stroke_polygons) &&
                   m_stroke_polygons.points.size() <= KcRdTesselator::kMaxStrokePoints;
            if (!made)
                break;
        }
    } catch (const std::bad_alloc&) {
        made = false;
    }
    // A partial outline is dropped whole, so that callers see either the complete stroke or none
    // of it, and its memory goes with it.
    if (!made)
        m_stroke_polygons = KcRdPolygons();
    return m_stroke_polygons;
}

// Reports the same counts as OGSRender gives a context that is not cairo's, so a pending outline
// is made here too.
void KcRdCachedGeometry::GLRender(KcOglGLContext* context)
{
    if (!context)
        return;
    const unsigned int triangles = GetNumTriangles();
    if (triangles > 0)
        context->SendDraw(KcLPrimitiveTypes::TRIANGLES, triangles);
    if (!m_flat.marks.empty())
        context->SendDraw(KcLPrimitiveTypes::POINTS, Saturated(m_flat.marks.size()));
}

// Adds one hit for each triangle or mark that meets the volume, so one shape can add many. The
// point reported is the triangle's first corner, which may itself lie outside the volume, or the
// mark's own position.
void KcRdCachedGeometry::PickFrustum(KcOglPickFrustumContext* context)
{
    if (!context)
        return;
    const KcOglBox3f& volume = context->GetVolume();
    if (volume.IsEmpty())
        return;
    const KcOglVec3f& lo = volume.GetMin();
    const KcOglVec3f& hi = volume.GetMax();
    // The volume must contain the plane z = 0, its faces included. Written as a negation so that a
    // NaN depth is turned away too.
    if (!(lo.z <= 0.0 && hi.z >= 0.0))
        return;
    // The bound is written i + 2 < size because size - 2 would wrap to a huge number on an empty
    // array. Up to two left-over points are ignored.
    for (size_t i = 0; i + 2 < m_fill_triangles.size(); i += 3) {
        const KcRdPoint& a = m_fill_triangles[i];
        if (TriangleMeetsBox(a, m_fill_triangles[i + 1], m_fill_triangles[i + 2], lo.x, lo.y,
                             hi.x, hi.y))
            context->AddHit(At(a));
    }
    // Tests the stroke's outline, not its centre line, so a thick line is picked across its whole
    // width.
    ForEachFanTriangle(GetStrokePolygons(), [&](const KcRdPoint& a, const KcRdPoint& b,
                                              const KcRdPoint& c) {
        if (TriangleMeetsBox(a, b, c, lo.x, lo.y, hi.x, hi.y))
            context->AddHit(At(a));
    });
    // Marks are indices into the flat points, not points of their own. The comparisons include the
    // border, as the triangle test does.
    for (uint32_t index : m_flat.marks) {
        const KcRdPoint& p = m_flat.points[index];
        if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y)
            context->AddHit(At(p));
    }
}

void KcRdCachedGeometry::GenerateSimplePrimitives(KcOglSimplePrimitives* primitives)
{
    if (!primitives)
        return;
    for (size_t i = 0; i + 2 < m_fill_triangles.size(); i += 3)
        primitives->AddTriangle(At(m_fill_triangles[i]), At(m_fill_triangles[i + 1]),
                                At(m_fill_triangles[i + 2]));
    ForEachFanTriangle(GetStrokePolygons(),
                       [primitives](const KcRdPoint& a, const KcRdPoint& b, const KcRdPoint& c) {
                           primitives->AddTriangle(At(a), At(b), At(c));
                       });
    for (uint32_t index : m_flat.marks)
        primitives->AddPoint(At(m_flat.points[index]));
}

unsigned int KcRdCachedGeometry::GetNumTriangles() const
{
    // Whole triples only: 8 fill points count as 2 triangles, which matches the loops that walk
    // this array. The fill and stroke counts are added before the clamp, so their sum cannot wrap
    // in the narrower type.
    return Saturated(m_fill_triangles.size() / 3 + GetStrokePolygons().GetNumTriangles());
}

KcLPrimitiveTypes::Enum KcRdCachedGeometry::GetPrimitiveKinds() const
{
    KcLPrimitiveTypes::Enum kinds = KcLPrimitiveTypes::NONE;
    if (m_fill_triangles.size() >= 3 || GetStrokePolygons().GetNumTriangles() > 0)
        kinds |= KcLPrimitiveTypes::TRIANGLES;
    if (!m_flat.marks.empty())
        kinds |= KcLPrimitiveTypes::POINTS;
    return kinds;
}

// Bounds what is drawn rather than the path it came from, so a stroke's width is included. With
// nothing to draw, the box is returned as constructed.
KcOglBox3f KcRdCachedGeometry::GetBounds() const
{
    KcOglBox3f box;
    for (size_t i = 0; i + 2 < m_fill_triangles.size(); i += 3) {
        box.ExtendBy(At(m_fill_triangles[i]));
        box.ExtendBy(At(m_fill_triangles[i + 1]));
        box.ExtendBy(At(m_fill_triangles[i + 2]));
    }
    ForEachFanTriangle(GetStrokePolygons(),
                       [&box](const KcRdPoint& a, const KcRdPoint& b, const KcRdPoint& c) {
                           box.ExtendBy(At(a));
                           box.ExtendBy(At(b));
                           box.ExtendBy(At(c));
                       });
    for (uint32_t index : m_flat.marks)
        box.ExtendBy(At(m_flat.points[index]));
    return box;
}

// -- KcRdTesselator ---------------------------------------------------------------------------

KcRdTesselator::KcRdTesselator(unsigned int lod) { SetLod(lod); }

KcRdTesselator::~KcRdTesselator() {}

// A level that is neither low nor high is taken as medium rather than refused.
void KcRdTesselator::SetLod(unsigned int lod)
{
    m_lod = (lod == LOD_LOW || lod == LOD_HIGH) ? lod : static_cast<unsigned int>(LOD_MEDIUM);
}

// Rebuilds the cache on every call, even one already valid at this level. When the build fails,
// the cache stays attached, but emptied and marked invalid.
bool KcRdTesselator::Tessellate(const KcPlCoreShapeRepresentation* representation)
{
    if (!representation)
        return false;
    // Representations are never const objects: the cache is theirs to hold.
    auto* target = const_cast<KcPlCoreShapeRepresentation*>(representation);
    KcPlCachedGeometry* attached = target->EditCachedGeometry();
    auto* cache = dynamic_cast<KcRdCachedGeometry*>(attached);
    if (!cache) {
        cache = new (std::nothrow) KcRdCachedGeometry(representation);
        // Returns before anything is replaced, so when memory runs out the representation keeps
        // the cache it had.
        if (!cache)
            return false;
        target->SetCachedGeometry(cache);
        // Freed only once the representation holds the new cache, so it is never left pointing at
        // a deleted one. Deleting null, when nothing was attached, does nothing.
        delete attached;
    }
    // A cache from CreateCachedGeometry starts without an owner and gets it here.
    cache->SetOwner(representation);
    // Relabelled first: a new level clears the cache, which must not undo the build.
    cache->SetLod(GetLod());
    const bool built = Build(representation, GetLod(), cache);
    cache->SetValid(built);
    return built;
}

namespace {

// The statistics of a path as BuildPath's cache would report them, without storing its
// triangles: the figures are flattened, fills triangulated (GLU decides their count), and the
// strokes summed by the stroker itself, so that every count and bound is the cache's own.
// The flat figures of one statistics pass, kept for the next on the same thread so that a
// sheet of many paths does not allocate (and fault in) their points again for each.
class ScratchFigures {
public:
    // Every instance on a thread shares the same figures and clears them on construction, so only
    // one may be alive at a time on each thread.
    ScratchFigures() : m_flat(Kept()) { m_flat.Clear(); }
    ~ScratchFigures()
    {
        // A rare big path does not leave its memory held.
        if (m_flat.points.capacity() > kKeptPoints)
            m_flat = KcRdFlatFigures();
    }
    ScratchFigures(const ScratchFigures&) = delete;
    ScratchFigures& operator=(const ScratchFigures&) = delete;
    KcRdFlatFigures& Get() { return m_flat; }

private:
    static constexpr size_t kKeptPoints = size_t(1) << 17; // 2 MiB of points
    static KcRdFlatFigures& Kept()
    {
        // Each thread has its own figures, so statistics can run on several threads without a
        // lock.
        static thread_local KcRdFlatFigures kept;
        return kept;
    }
    KcRdFlatFigures& m_flat;
};

// Figures that are each one stroked polyline, under a style with a stroke and no fill, are
// summed straight from the segments' own points, each figure's run as flattening would give it
// (a closed figure's last point dropped where it repeats the first). NOT_COUNTED, with strokes
// as they were, for anything else: the caller flattens the figures.
KcRdSummed SummarisePolylines(const KcURefPtrVector<KcPlPathFigure>& figures,
                              const KcRdStrokeParams& params, unsigned int lod,
                              KcRdStrokeSummary* strokes)
{
    // Sums build up over the figures, so one that cannot be counted may come after several already
    // added; this copy is what every early exit restores.
    const KcRdStrokeSummary before = *strokes;
    uint64_t total = 0;
    for (int i = 0; i < figures.Size(); ++i) {
        const KcPlPathFigure* figure = figures[i];
        if (!figure)
            continue;
        const KcURefPtrVector<KcPlSegment>& segments = figure->GetSegments();
        if (segments.Size() == 0)
            continue;
        const KcPlSegment* segment = segments[0];
        if (segments.Size() != 1 || !segment ||
            segment->GetSegmentType() != KcPlSegment::POLY_LINE_SEGMENT) {
            *strokes = before;
            return KcRdSummed::NOT_COUNTED;
        }
        if (!segment->GetIsStroked())
            continue;
        // The cast rests on the segment type tested above. The coordinates are interleaved: point
        // i is at xy[2 * i] and xy[2 * i + 1].
        const KcOglArray2f& points = static_cast<const KcPlSegmentOfPoints*>(segment)->GetPoints();
        const float* xy = points.GetData();
        size_t count = points.GetNum();
        if (count == 0)
            continue;
        total += count;
        const bool closed = figure->GetStyle() && figure->GetStyle()->GetIsClosed();
        // A closed triangle given as A, B, C, A has count 4, so xy[6] and xy[7] are compared with
        // the first point and the count becomes 3; the closed flag still brings the last edge back
        // to A. Without count > 1, a single point would match itself and vanish.
        if (closed && count > 1 && xy[0] == xy[2 * count - 2] && xy[1] == xy[2 * count - 1])
            --count;
        // The total runs over all the figures, repeated last points included. From 2^31 points on,
        // the path is handed back as NOT_COUNTED.
        KcRdSummed summed = total < (uint64_t(1) << 31)
                                ? KcRdSummariseStrokeRunOfFloats(xy, count, closed, params, lod,
                                                                 strokes)
                                : KcRdSummed::NOT_COUNTED;
        // FAILED rather than NOT_COUNTED: the flattening route has the same limit, so sending the
        // path there would not help.
        if (summed == KcRdSummed::SUMMED && strokes->points > KcRdTesselator::kMaxStrokePoints)
            summed = KcRdSummed::FAILED;
        if (summed != KcRdSummed::SUMMED) {
            *strokes = before;
            return summed;
        }
    }
    return KcRdSummed::SUMMED;
}

// Gives two answers. When counted is false, nothing was decided and the caller must flatten the
// figures; when it is true, the returned value is final, even if false. The statistic is written
// only on success.
bool SummariseStrokedPolylines(const KcURefPtrVector<KcPlPathFigure>& figures,
                               const KcPlPathStyle& style, unsigned int lod,
                               KcPlotGeomStatistic* statistic, bool* counted)
{
    *counted = false;
    if (style.GetFill() || !style.GetStroke())
        return false;
    const KcRdStrokeParams params = KcRdStrokeParams::From(style.GetStroke());
    KcRdStrokeSummary strokes;
    const KcRdSummed summed = SummarisePolylines(figures, params, lod, &strokes);
    if (summed == KcRdSummed::NOT_COUNTED)
        return false;
    *counted = true;
    if (summed == KcRdSummed::FAILED)
        return false;
    KcOglBox3f box;
    // Without triangles the summary's extremes describe nothing, so the box is left as
    // constructed.
    if (strokes.triangles > 0) {
        box.ExtendBy(KcOglVec3f(strokes.min_x, strokes.min_y, 0.0));
        box.ExtendBy(KcOglVec3f(strokes.max_x, strokes.max_y, 0.0));
    }
    statistic->m_primitive_types =
        strokes.triangles > 0 ? KcLPrimitiveTypes::TRIANGLES : KcLPrimitiveTypes::NONE;
    statistic->m_bounding_box = box;
    statistic->m_triangle_count = Saturated(strokes.triangles);
    return true;
}

bool SummarisePath(const KcPlCoreShapePathFigure& representation, unsigned int lod,
                   KcPlotGeomStatistic* statistic)
{
    const KcURefPtrVector<KcPlPathFigure>* polylines = representation.GetRepresentation();
    const KcPlAppearance* look = representation.GetAppearance();
    if (polylines && look && look->GetAppearanceType() == KcPlAppearance::PATH_FIGURE_APPEARANCE) {
        const auto* path = static_cast<const KcPlPathFigureAppearance*>(look);
        bool counted = false;
        const bool summed = path->GetPathStyle() &&
                            SummariseStrokedPolylines(*polylines, *path->GetPathStyle(), lod,
                                                      statistic, &counted);
        // A path that was counted but failed ends here as well. Only an uncounted one, or one
        // without a path style, goes on to be flattened.
        if (counted)
            return summed;
    }
    ScratchFigures scratch;
    KcRdFlatFigures& flat = scratch.Get();
    const KcURefPtrVector<KcPlPathFigure>* figures = representation.GetRepresentation();
    if (figures && !KcRdFlattenFigures(*figures, lod, &flat))
        return false;

    // Any other appearance leaves the style null: no fill and no stroke is counted, but listed
    // triangles and marks still are.
    KtPlotPathFillRule rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    const KcPlPathStyle* style = nullptr;
    const KcPlAppearance* appearance = representation.GetAppearance();
    if (appearance && appearance->GetAppearanceType() == KcPlAppearance::PATH_FIGURE_APPEARANCE) {
        const auto* path = static_cast<const KcPlPathFigureAppearance*>(appearance);
        rule = path->GetFillRule();
        style = path->GetPathStyle();
    }

    std::vector<KcRdPoint> fills;
    if (style && style->GetFill())
        KcRdTriangulateFills(flat, rule, &fills);
    KcRdStrokeSummary strokes;
    if (style && style->GetStroke()) {
        const KcRdStrokeParams params = KcRdStrokeParams::From(style->GetStroke());
        for (const KcRdRun& run : flat.stroke_runs) {
            if (!KcRdSummariseStrokeRun(flat.points.data() + run.first, run.count, run.closed,
                                        params, lod, &strokes))
                return false;
            // Checked after each run, so that an oversized stroke stops the pass early instead of
            // being summed to its end.
            if (strokes.points > KcRdTesselator::kMaxStrokePoints)
                return false;
        }
    }

    // The cache holds the fill triangles followed by the points of the triangle lists, and
    // counts and bounds whole triples of that one array.
    const size_t listed = flat.triangles.size();
    // The two lengths are joined before dividing: 7 listed indices after 6 fill points make 13, so
    // 4 triples, and the thirteenth point is left out of both the count and the bounds.
    const size_t triples = (fills.size() + listed) / 3;
    KcOglBox3f box;
    for (size_t i = 0; i < 3 * triples; ++i) {
        const bool fill = i < fills.size();
        // Past the fills, i is shifted back into the listed indices: with 6 fill points, i = 6
        // reads the first of them, which in turn selects a flat point.
        box.ExtendBy(At(fill ? fills[i] : flat.points[flat.triangles[i - fills.size()]]));
    }
    if (strokes.triangles > 0) {
        box.ExtendBy(KcOglVec3f(strokes.min_x, strokes.min_y, 0.0));
        box.ExtendBy(KcOglVec3f(strokes.max_x, strokes.max_y, 0.0));
    }
    for (uint32_t index : flat.marks)
        box.ExtendBy(At(flat.points[index]));

    KcLPrimitiveTypes::Enum kinds = KcLPrimitiveTypes::NONE;
    if (fills.size() + listed >= 3 || strokes.triangles > 0)
        kinds |= KcLPrimitiveTypes::TRIANGLES;
    if (!flat.marks.empty())
        kinds |= KcLPrimitiveTypes::POINTS;
    statistic->m_primitive_types = kinds;
    statistic->m_bounding_box = box;
    statistic->m_triangle_count = Saturated(triples + strokes.triangles);
    return true;
}

} // namespace

// Leaves the representation's own cache alone, and on failure leaves the statistic as the caller
// passed it.
bool KcRdTesselator::CalcStatistics(const KcPlCoreShapeRepresentation* representation,
                                    KcPlotGeomStatistic* statistic)
{
    if (!representation || !statistic)
        return false;
    if (const auto* path = dynamic_cast<const KcPlCoreShapePathFigure*>(representation)) {
        // The path route fills vectors outside Build, which catches this exception itself, so
        // running out of memory has to be turned into false here.
        try {
            return SummarisePath(*path, GetLod(), statistic);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Text: its glyphs are fills, which only the triangulation can count.
    KcRdCachedGeometry temporary(representation);
    if (!Build(representation, GetLod(), &temporary))
        return false;
    statistic->m_primitive_types = temporary.GetPrimitiveKinds();
    statistic->m_bounding_box = temporary.GetBounds();
    statistic->m_triangle_count = temporary.GetNumTriangles();
    return true;
}

// Returns null when memory runs out. The new cache has no owner and no contents until Tessellate
// finds it attached to a representation.
KcPlCachedGeometry* KcRdTesselator::CreateCachedGeometry()
{
    return new (std::nothrow) KcRdCachedGeometry(nullptr);
}

namespace {

// Copies the listed points in behind the fill triangles, so that both are counted, picked and
// bounded as one array. It must run after the fills are made, and returns true so that BuildPath
// can end on it.
bool AppendListedTriangles(const KcRdFlatFigures& flat, std::vector<KcRdPoint>* triangles)
{
    triangles->reserve(triangles->size() + flat.triangles.size());
    for (uint32_t index : flat.triangles)
        triangles->push_back(flat.points[index]);
    return true;
}

// May return false with the cache half filled; Build, its caller, empties it again.
bool BuildPath(const KcPlCoreShapePathFigure& representation, unsigned int lod,
               KcRdCachedGeometry* cache)
{
    const KcURefPtrVector<KcPlPathFigure>* figures = representation.GetRepresentation();
    KcRdFlatFigures& flat = cache->EditFlatFigures();
    if (figures && !KcRdFlattenFigures(*figures, lod, &flat))
        return false;

    KtPlotPathFillRule rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    const KcPlPathStyle* style = nullptr;
    const KcPlAppearance* appearance = representation.GetAppearance();
    if (appearance && appearance->GetAppearanceType() == KcPlAppearance::PATH_FIGURE_APPEARANCE) {
        const auto* path = static_cast<const KcPlPathFigureAppearance*>(appearance);
        rule = path->GetFillRule();
        style = path->GetPathStyle();
    }

    std::vector<KcRdPoint>& triangles = cache->EditFillTriangles();
    // A fill GLU cannot triangulate is left out; the rest of the shape still draws.
    if (style && style->GetFill())
        KcRdTriangulateFills(flat, rule, &triangles);
    if (style && style->GetStroke()) {
        const KcRdStrokeParams params = KcRdStrokeParams::From(style->GetStroke());
        // cairo draws a plain stroke from the runs; its outline waits until it is asked for.
        if (KcRdIsPlainStroke(style->GetStroke(), params, flat)) {
            // Only the parameters and the level are stored here; GetStrokePolygons later strokes
            // the runs left in the flat figures.
            cache->SetPlainStroke(&params, lod);
            return AppendListedTriangles(flat, &triangles);
        }
        KcRdPolygons& polygons = cache->EditStrokePolygons();
        for (const KcRdRun& run : flat.stroke_runs) {
            if (!KcRdStrokeRun(flat.points.data() + run.first, run.count, run.closed, params,
                               lod, &polygons))
                return false;
            if (polygons.points.size() > KcRdTesselator::kMaxStrokePoints)
                return false;
        }
    }
    return AppendListedTriangles(flat, &triangles);
}

// Lays the text out in runs, flattens their glyphs and fills the result. The runs stay in the
// cache beside the triangles. There is no stroke step, so the outline stays empty.
bool BuildText(const KcPlCoreShapeText& representation, unsigned int lod,
               KcRdCachedGeometry* cache)
{
    std::vector<KcRdTextRun>& runs = cache->EditTextRuns();
    // No lines, no text appearance or no face: nothing to draw, which is not a failure.
    if (!KcRdLayoutText(&representation, &runs))
        return true;
    KcRdFlatFigures& flat = cache->EditFlatFigures();
    // Laid-out runs have a face: a run that cannot be flattened means memory ran out.
    for (const KcRdTextRun& run : runs) {
        if (!KcRdFlattenGlyphs(run, lod, &flat))
            return false;
    }
    // Each run is one figure: the default rule fills each on its own under the non-zero rule.
    KcRdTriangulateFills(flat, KT_PLOT_PATH_FILL_RULE_DEFAULT, &cache->EditFillTriangles());
    return true;
}

} // namespace

// Leaves the cache either complete or empty. It does not set the valid flag or the level;
// Tessellate does that around the call.
bool KcRdTesselator::Build(const KcPlCoreShapeRepresentation* representation, unsigned int lod,
                           KcRdCachedGeometry* cache)
{
    if (!cache)
        return false;
    // Everything is emptied first, because the builders append to what they find and an earlier
    // shape would otherwise remain in the result.
    cache->EditFlatFigures().Clear();
    cache->EditTextRuns().clear();
    cache->EditFillTriangles().clear();
    // Null also cancels an outline still pending from the last build, which would otherwise be
    // made from the new figures with the old parameters.
    cache->SetPlainStroke(nullptr, lod);
    if (!representation)
        return false;
    // Stays false for a representation that is neither a path nor text, so an unknown kind is
    // reported as a failure with an empty cache.
    bool built = false;
    try {
        if (const auto* path = dynamic_cast<const KcPlCoreShapePathFigure*>(representation))
            built = BuildPath(*path, lod, cache);
        else if (const auto* text = dynamic_cast<const KcPlCoreShapeText*>(representation))
            built = BuildText(*text, lod, cache);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    // Whatever was made before the failure is dropped, so that drawing or picking an invalid cache
    // finds nothing rather than part of a shape.
    if (!built) {
        cache->EditFlatFigures().Clear();
        cache->EditTextRuns().clear();
        cache->EditFillTriangles().clear();
        cache->SetPlainStroke(nullptr, lod);
    }
    return built;
}
