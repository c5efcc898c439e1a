/*
 * Keeps plot shapes renderable through a cached geometry that the current tesselator fills on
 * demand. Rendering, picking and primitive generation first ask for a valid cache and tessellate
 * when there is none, while the bounding box, triangle count and primitive type queries settle for
 * a statistics pass. The base class sends only the render state that follows from the appearance;
 * path figures and text call it first and then draw the cache. Both also compute a flat bounding
 * box straight from their figures or lines, without touching the cache.
 */
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kclinear/KcLAffine2f.h"
#include "kclinear/KcLMatrix2f.h"
#include "kcogl/KcOglContext.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlRender.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot/KcPlTextStyle.h"
#include "kcplot/KcPlViewportStyle.h"
#include "kcutil/KcUStream.h"

namespace {
// Brush types are queried through a non-const slot; the query changes nothing.
KcPlBrush::Type BrushType(const KcPlBrush* brush)
{
    // The brush is dereferenced unchecked, so callers test for null first.
    return const_cast<KcPlBrush*>(brush)->GetBrushType();
}

// Merges the bounds of every figure of the list into the box.
void ExtendByFigures(KcLBox2f* box, const KcURefPtrVector<KcPlPathFigure>& figures)
{
    // The box is not emptied here, so whatever it already covers stays in the union.
    for (int i = 0; i < figures.Size(); ++i) {
        const KcPlPathFigure* figure = figures[i];
        if (!figure)
            continue;
        KcLBox2f bounds;
        figure->GetBounds(&bounds);
        box->ExtendBy(bounds);
    }
}
} // namespace

// -- KcPlCoreShapeRepresentation ------------------------------------------------------------

KCPL_NODE_DEFINE_ABSTRACT(KcPlCoreShapeRepresentation, "KcPlCoreShapeRepresentation", KcOglGeometry)

KcPlCoreShapeRepresentation::~KcPlCoreShapeRepresentation()
{
    // The member is nulled before the delete, so code reached from the cache's destructor finds no
    // cache instead of a half-destroyed one.
    KcPlCachedGeometry* cache = m_cached_geometry;
    m_cached_geometry = nullptr;
    delete cache;
}

bool KcPlCoreShapeRepresentation::IsValidCachedGeometry() const
{
    KcPlCachedGeometry* cache = m_cached_geometry;
    if (!cache || !cache->IsValid())
        return false;
    // The level of detail counts only while a tesselator exists. With the tesselator at 3 and the
    // cache at 2, the cache is moved to 3 and reported as not valid, so that the caller generates
    // it anew.
    const KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl();
    if (tesselator && tesselator->GetLod() != cache->GetLod()) {
        cache->SetLod(tesselator->GetLod());
        return false;
    }
    return true;
}

bool KcPlCoreShapeRepresentation::ValidCachedGeometry() const
{
    // Unlike IsValidCachedGeometry, this may run the tesselator, which is why the numeric queries
    // avoid it.
    if (IsValidCachedGeometry())
        return true;
    // A tessellator that reports success without attaching a cache leaves nothing to use.
    return Tessellate() && m_cached_geometry;
}

bool KcPlCoreShapeRepresentation::Tessellate() const
{
    KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl();
    return tesselator && tesselator->Tessellate(this);
}

bool KcPlCoreShapeRepresentation::CalcStatistics(KcPlotGeomStatistic* statistic) const
{
    if (!statistic)
        return false;
    // The calls below name the host class to bypass this class's overrides, which would test the
    // cache again for each value. The const_cast is there because two of them are not const.
    if (IsValidCachedGeometry()) {
        auto* self = const_cast<KcPlCoreShapeRepresentation*>(this);
        statistic->m_primitive_types = self->KcOglGeometry::GetPrimitiveTypes();
        statistic->m_bounding_box = self->KcOglGeometry::GetBoundingBox();
        statistic->m_triangle_count = KcOglGeometry::GetTris();
        return true;
    }
    KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl();
    return tesselator && tesselator->CalcStatistics(this, statistic);
}

void KcPlCoreShapeRepresentation::GetWorldToModelSpaceTransform(KcLMatrix3f* matrix) const
{
    if (!matrix)
        return;
    // Identity is set first, so a shape without an appearance, viewport style or world transform
    // still yields a usable matrix.
    matrix->MakeIdentity();
    const KcPlAppearance* appearance = m_appearance.GetPtr();
    const KcPlViewportStyle* viewport = appearance ? appearance->GetViewportStyle() : nullptr;
    if (viewport && viewport->GetWorldTransform())
        *matrix = KcLMatrix3f(*viewport->GetWorldTransform());
}

KcOglVertexArray* KcPlCoreShapeRepresentation::GetVertexArray(KcOglVertexArrayGenerator*,
                                                              int* count)
{
    // No vertex array is offered; the count is zeroed so that a caller looping over it does
    // nothing.
    if (count)
        *count = 0;
    return nullptr;
}

void KcPlCoreShapeRepresentation::ClearCachedData()
{
    // The cache object stays attached and is only emptied, so a null test on the member does not
    // tell whether it holds geometry.
    if (m_cached_geometry)
        m_cached_geometry->Clear();
}

void KcPlCoreShapeRepresentation::InvalidateCachedData() { ClearCachedData(); }

unsigned int KcPlCoreShapeRepresentation::GetVertexProps() const { return 0; }

void KcPlCoreShapeRepresentation::GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) const
{
    if (primitives && ValidCachedGeometry())
        m_cached_geometry->GenerateSimplePrimitives(primitives);
}

// The numeric queries: the host geometry's own answer (from the cache's primitives) when the
// cache is valid, otherwise a statistics pass that leaves the cache as it is.
KcOglBox3f KcPlCoreShapeRepresentation::GetBoundingBox()
{
    if (IsValidCachedGeometry())
        return KcOglGeometry::GetBoundingBox();
    // Without a tesselator the result is what a freshly constructed statistic holds.
    KcPlotGeomStatistic statistic;
    if (KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl())
        tesselator->CalcStatistics(this, &statistic);
    return statistic.m_bounding_box;
}

unsigned int KcPlCoreShapeRepresentation::GetTris() const
{
    if (IsValidCachedGeometry())
        return KcOglGeometry::GetTris();
    KcPlotGeomStatistic statistic;
    if (KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl())
        tesselator->CalcStatistics(this, &statistic);
    return statistic.m_triangle_count;
}

KcLPrimitiveTypes::Enum KcPlCoreShapeRepresentation::GetPrimitiveTypes()
{
    if (IsValidCachedGeometry())
        return KcOglGeometry::GetPrimitiveTypes();
    KcPlotGeomStatistic statistic;
    if (KcPlotTesselator* tesselator = KcPlotTesselator::GetTesselatorImpl())
        tesselator->CalcStatistics(this, &statistic);
    return statistic.m_primitive_types;
}

void KcPlCoreShapeRepresentation::OGSRender(KcOglOGSContext* context)
{
    // Only state is sent here, and nothing at all when no valid cache can be had. Drawing is left
    // to RenderCache, which derived classes call afterwards.
    if (!context || !ValidCachedGeometry())
        return;
    context->SendEnableMultiSample(true);
    const KcPlAppearance* appearance = m_appearance.GetPtr();
    // This test is what makes the static_cast below valid. Other appearances get stencilling
    // switched off and leave the Gouraud setting as it was.
    if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::PATH_FIGURE_APPEARANCE) {
        context->SendEnableStencil(false);
        return;
    }
    const KcPlPathStyle* style =
        static_cast<const KcPlPathFigureAppearance*>(appearance)->GetPathStyle();
    // Without a path style neither shading nor stencilling is known.
    if (!style)
        return;
    const KcPlStroke* stroke = style->GetStroke();
    const KcPlBrush* stroke_brush = stroke ? stroke->GetBrush() : nullptr;
    context->SendEnableGouraund(stroke_brush &&
                                BrushType(stroke_brush) == KcPlBrush::VERTEX_COLOR_BRUSH);
    const KcPlBrush* fill = style->GetFill();
    // A missing fill is given the solid colour type merely to avoid querying a null brush; the
    // stencil is then off in either case.
    const KcPlBrush::Type fill_type = fill ? BrushType(fill) : KcPlBrush::SOLID_COLOR_BRUSH;
    context->SendEnableStencil(fill && (fill_type == KcPlBrush::GEOMETRY_BRUSH ||
                                        fill_type == KcPlBrush::IMAGE_BRUSH));
}

void KcPlCoreShapeRepresentation::RenderCache(KcOglOGSContext* context) const
{
    // Drawn whenever a cache is attached, even one the tessellator could not refresh.
    if (context && m_cached_geometry)
        m_cached_geometry->OGSRender(context);
}

void KcPlCoreShapeRepresentation::PickFrustum(KcOglPickFrustumContext* context)
{
    if (context && ValidCachedGeometry())
        m_cached_geometry->PickFrustum(context);
}

// The host geometry base persists nothing here: the contents start with the appearance, which
// equality passes over.
template <class Archive, class... Self>
void KcPlCoreShapeRepresentation::Persist(Archive& a, Self&... s)
{
    a.Child(KcPlField("appearance").NotCompared(), s.m_appearance...);
}

KCPL_FIELDS_DEFINE(KcPlCoreShapeRepresentation, KcOglGeometry)

// -- KcPlCoreShapePathFigure ----------------------------------------------------------------

KCPL_NODE_DEFINE(KcPlCoreShapePathFigure, "KcPlCoreShapePathFigure", KcPlCoreShapeRepresentation)

void KcPlCoreShapePathFigure::OGSRender(KcOglOGSContext* context)
{
    // State goes out before the drawing that depends on it.
    KcPlCoreShapeRepresentation::OGSRender(context);
    RenderCache(context);
}

void KcPlCoreShapePathFigure::GetBoundingBox(KcLBox2f* box) const
{
    // The caller's box is extended, not replaced, so it should arrive empty if only this shape's
    // bounds are wanted.
    if (box)
        ExtendByFigures(box, m_figures);
}

template <class Archive, class... Self>
void KcPlCoreShapePathFigure::Persist(Archive& a, Self&... s)
{
    a.Nodes(KcPlField("figure").Label("").Shown(), s.m_figures...);
}

KCPL_FIELDS_DEFINE(KcPlCoreShapePathFigure, KcPlCoreShapeRepresentation)

// -- KcPlCoreShapeText ----------------------------------------------------------------------

KCPL_NODE_DEFINE(KcPlCoreShapeText, "KcPlCoreShapeText", KcPlCoreShapeRepresentation)

KcPlCoreShapeText::KcPlCoreShapeText(const KcURefPtrVector<KcPlTextLine>* lines)
    : m_lines(nullptr)
{
    // A null argument leaves the member null, which stays distinct from an empty list.
    if (!lines)
        return;
    m_lines = KcPlNewNodeVector<KcPlTextLine>();
    if (!m_lines)
        return;
    // Copying into a local first lets the size be checked before the member's list changes.
    KcURefPtrVector<KcPlTextLine> copy(*lines);
    // A copy cut short by memory running out is no copy: keep no list rather than part of one.
    if (copy.Size() != lines->Size()) {
        KcPlDeleteNodeVector(m_lines);
        return;
    }
    m_lines->Swap(copy);
}

KcPlCoreShapeText::~KcPlCoreShapeText() { KcPlDeleteNodeVector(m_lines); }

void KcPlCoreShapeText::OGSRender(KcOglOGSContext* context)
{
    KcPlCoreShapeRepresentation::OGSRender(context);
    // Sent again because the base returns before sending it when no valid cache can be had, while
    // RenderCache may still draw an attached one.
    if (context)
        context->SendEnableMultiSample(true);
    RenderCache(context);
}

void KcPlCoreShapeText::GetBoundingBox(KcLBox2f* box) const
{
    if (!box)
        return;
    // Every early return below therefore leaves an empty box, not the caller's old contents.
    box->MakeEmpty();
    const KcPlAppearance* appearance = GetAppearance();
    if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::TEXT_APPEARANCE ||
        !m_lines)
        return;
    const KcPlTextStyle* style =
        static_cast<const KcPlTextAppearance*>(appearance)->GetTextStyle();
    if (!style)
        return;

    const double em_height = style->GetTextEmHeight();
    const double (*matrix)[9] = style->GetTransform();
    const double rotation = style->GetRotation();
    for (int i = 0; i < m_lines->Size(); ++i) {
        const KcPlTextLine* line = m_lines->ItemAt(i);
        if (!line)
            continue;
        // Unbounded lines are estimated at one em height per character: 5 characters at an em
        // height of 2 give 10 by 2. A bounded line supplies its own size instead.
        double size[2] = {static_cast<double>(line->GetString().GetLength()) * em_height,
                          em_height};
        if (line->GetIsBounded())
            line->GetSize(size);
        const double x = (*line->GetPoint())[0];
        const double y = (*line->GetPoint())[1];
        // Both corners extend the box, so a negative size still gives the rectangle it spans.
        KcLBox2f rect;
        rect.ExtendBy(KcLPos2f(x, y));
        rect.ExtendBy(KcLPos2f(x + size[0], y + size[1]));
        // The style's matrix applies before its rotation. The order matters: a matrix that shifts
        // or scales unevenly gives a different box when the two are exchanged.
        if (matrix)
            rect.Transform(KcLAffine2f::FromNineDoubles(*matrix));
        if (rotation != 0.0)
            rect.Transform(KcLMatrix2f(KcLRotation2f(rotation)));
        box->ExtendBy(rect);
    }

    // The clip figures are in the text's own coordinates, untransformed.
    const KcURefPtrVector<KcPlPathFigure>* clip = style->GetClipGeometry();
    // An empty clip list counts as no clipping; intersecting with the empty box it would produce
    // would wipe out the text's bounds.
    if (clip && clip->Size() > 0) {
        KcLBox2f clip_box;
        ExtendByFigures(&clip_box, *clip);
        box->Intersection(clip_box);
    }
}

template <class Archive, class... Self>
void KcPlCoreShapeText::Persist(Archive& a, Self&... s)
{
    // The optional form is needed because the list is null when the shape was built without lines
    // or its copy failed.
    a.OptionalNodes(KcPlField("line").Label("").Shown().PresenceCompared(), s.m_lines...);
}

KCPL_FIELDS_DEFINE(KcPlCoreShapeText, KcPlCoreShapeRepresentation)
