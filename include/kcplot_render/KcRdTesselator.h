#pragma once
// The reference tessellator: builds, for every core shape representation, a cache of its
// flattened figures (or laid-out text), the triangles of its fills and stroke outlines, and the
// marks of its point lists, at the installed level of detail.
//
// Levels of detail: an arc, circle or ellipse is flattened to LOD segments per full turn (8, 32,
// 64), every Bézier curve to LOD / 2 segments, glyph outlines likewise; round caps and joins use
// the same number per turn. Triangles: fills through the GLU tessellator under the appearance's
// fill rule, strokes as fans of the stroker's convex pieces, triangle lists as given, glyphs as
// their outlines triangulated under the non-zero rule. Point-list points are POINTS primitives.
// Everything lies in the plane z = 0 of the representation's own coordinates.
//
// What is built from what:
// - Path figures: fill triangles when the appearance's path style has a fill brush (whatever
//   the brush), under the appearance's fill rule (no path-figure appearance: the default
//   rule); stroke polygons of every stroke run when it has a stroke; triangle lists and marks
//   always, whatever the style. A fill that GLU cannot triangulate (coordinates beyond its
//   range) gives no fill triangles; the rest of the shape is still built.
// - Text: the laid-out runs, and the glyph outlines of each run as one filled figure of the
//   flat figures, so that the flat figures of a text hold its glyphs. Text that cannot be laid
//   out (no lines, no text appearance, no face) builds an empty, valid cache.
// - Plain strokes (KcRdIsPlainStroke: what cairo_stroke draws the same way) are drawn by cairo
//   from the flat figures' stroke runs, so their outline polygons are not made when the cache is
//   built but when something first asks for them (triangle count, bounds, picks, primitives,
//   GetStrokePolygons). An outline that would pass kMaxStrokePoints is then left empty: the
//   stroke still draws but has no triangles. Every other stroke is outlined when built, and a
//   representation whose outline would pass the limit is not built.
// - Bounds, triangle count and primitive kinds are those of the triangles and marks alone
//   (TRIANGLES when any triangle, POINTS when any mark). The statistics pass of a path takes
//   the same decisions without storing their results (the stroker sums its polygons as it
//   decides them; fills are triangulated, as only the triangulation knows their count), so it
//   agrees exactly with a cache built at the same level; text builds its glyphs.
#include <vector>

#include "kcplot/KcPlRender.h"
#include "kcplot_render/KcRdFonts.h"
#include "kcplot_render/KcRdGeometry.h"
#include "kcplot_render/KcRdStroker.h"

class KcPlCoreShapeRepresentation;

// Whether cairo_stroke draws the stroke's runs as KcRdStrokeRun outlines them: a solid line (no
// usable dash pattern) of the consistent thickness, start and end caps alike and flat, square or
// round, any join, a brush that is not a vertex-colour brush (none is black), no offset
// thicknesses and no adaptive patterns. Runs whose points all coincide draw differently (cairo
// dots a closed one, squares none), so with such a run only flat caps stay plain; points are
// the flat figures' (all finite). Null stroke: false.
bool KcRdIsPlainStroke(const KcPlStroke* stroke, const KcRdStrokeParams& params,
                       const KcRdFlatFigures& flat);

// The geometry of one representation. Made by KcRdTesselator, owned by the representation.
class KcRdCachedGeometry : public KcPlCachedGeometry {
public:
    // Empty and invalid, for the representation given (which is not referenced: the
    // representation owns the cache, so it outlives it).
    explicit KcRdCachedGeometry(const KcPlCoreShapeRepresentation* owner);
    ~KcRdCachedGeometry() override;

    // Hands the cache to a KcRdCairoContext (which draws it), and records one draw per
    // primitive kind on any other context (a cairo context records nothing: counting the
    // triangles would make the outline of a plain stroke that cairo draws itself).
    void OGSRender(KcOglOGSContext* context) override;
    void Clear() override;
    bool IsValid() override { return m_valid; }
    // Records the same draws as OGSRender; there is no fixed-function renderer.
    void GLRender(KcOglGLContext* context) override;
    // A hit at the first vertex of every triangle or mark that meets the pick volume (in x and
    // y; z = 0 must lie in the volume too).
    void PickFrustum(KcOglPickFrustumContext* context) override;
    void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) override;

    const KcPlCoreShapeRepresentation* GetOwner() const { return m_owner; }
    // Tessellate sets it on a cache made without one (CreateCachedGeometry) or moved between
    // representations.
    void SetOwner(const KcPlCoreShapeRepresentation* owner) { m_owner = owner; }

    // What was built (valid only while IsValid()).
    const KcRdFlatFigures& GetFlatFigures() const { return m_flat; }
    // Laid-out text lines of a text representation.
    const std::vector<KcRdTextRun>& GetTextRuns() const { return m_text_runs; }
    // Three points per triangle: fills (and glyph outlines), then the triangle lists (whose
    // colours are in the flat figures).
    const std::vector<KcRdPoint>& GetFillTriangles() const { return m_fill_triangles; }
    // The stroke outline's convex pieces. Their triangles (each piece fanned from its first
    // point) follow the fill triangles in every count, bound, pick and primitive; they are not
    // stored a second time. A plain stroke's are made here on the first call.
    const KcRdPolygons& GetStrokePolygons() const;
    // The stroke cairo draws from the stroke runs (null when the shape has no plain stroke).
    const KcRdStrokeParams* GetPlainStroke() const
    {
        return m_plain_stroke ? &m_stroke_params : nullptr;
    }
    unsigned int GetNumTriangles() const;
    KcLPrimitiveTypes::Enum GetPrimitiveKinds() const;
    KcOglBox3f GetBounds() const;

    // Filled by the tessellator.
    KcRdFlatFigures& EditFlatFigures() { return m_flat; }
    std::vector<KcRdTextRun>& EditTextRuns() { return m_text_runs; }
    std::vector<KcRdPoint>& EditFillTriangles() { return m_fill_triangles; }
    KcRdPolygons& EditStrokePolygons() { return m_stroke_polygons; }
    // Marks the stroke runs as a plain stroke of these parameters, outlined at lod when first
    // asked for (null: no plain stroke). The polygons are emptied.
    void SetPlainStroke(const KcRdStrokeParams* params, unsigned int lod);
    void SetValid(bool valid) { m_valid = valid; }

private:
    const KcPlCoreShapeRepresentation* m_owner;
    bool m_valid = false;
    KcRdFlatFigures m_flat;
    std::vector<KcRdTextRun> m_text_runs;
    std::vector<KcRdPoint> m_fill_triangles;
    // Made on demand for a plain stroke; so the accessors that make them are const.
    mutable KcRdPolygons m_stroke_polygons;
    mutable bool m_strokes_pending = false;
    bool m_plain_stroke = false;
    unsigned int m_stroke_lod = 0;
    KcRdStrokeParams m_stroke_params;
};

class KcRdTesselator : public KcPlotTesselator {
public:
    // At the level given (LOD_LOW, LOD_MEDIUM or LOD_HIGH; anything else is LOD_MEDIUM).
    explicit KcRdTesselator(unsigned int lod = LOD_MEDIUM);
    ~KcRdTesselator() override;

    void SetLod(unsigned int lod);

    // Builds the cache (reusing an attached KcRdCachedGeometry, else attaching a new one and
    // deleting any other cache attached) at GetLod(). False for a null representation or when
    // memory runs out.
    bool Tessellate(const KcPlCoreShapeRepresentation* representation) override;
    // The statistics a cache built now would report, without building one for paths (see
    // above); the representation's cache is not touched.
    bool CalcStatistics(const KcPlCoreShapeRepresentation* representation,
                        KcPlotGeomStatistic* statistic) override;
    KcPlCachedGeometry* CreateCachedGeometry() override;

    // The most points a representation's stroke outline may take (64 Mi points, 1 GiB): a
    // representation whose strokes would need more (a document's dash pattern far finer than
    // its lines, on many lines) is not built, and draws nothing.
    static constexpr size_t kMaxStrokePoints = size_t(1) << 26;

    // Builds the geometry of the representation into cache at the level given. Shared by
    // both passes. The cache's contents are replaced (its level and validity are the
    // caller's); false, with the cache empty, for a null representation, a representation
    // that is neither a path nor a text, or when memory runs out.
    static bool Build(const KcPlCoreShapeRepresentation* representation, unsigned int lod,
                      KcRdCachedGeometry* cache);
};
