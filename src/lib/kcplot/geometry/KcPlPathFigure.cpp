#include "kcplot/KcPlPathFigure.h"
#include "KcPlFieldArchives.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include "kcplot/KcPlConicSegment.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlPathFigure>;

namespace {
KcUComponent s_path_figure_component;
const char* const kIdent = "kcplot KcPlPathFigure 1";
} // namespace

KCPL_NODE_DEFINE(KcPlPathFigure, "KcPlPathFigure", nullptr, &KcPlNodeRoot,
                 &KcPlPathFigure::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlPathFigure)

// The figure's component registers every class a figure is made of.
void KcPlPathFigure::Initialise()
{
    if (!s_path_figure_component.Initialise("KcPlPathFigure", kIdent))
        return;
    KcPlRegisterGroup(GetClassInfo());
    KcPlPathFigureStyle::Initialise();
    KcPlSegment::Initialise();
    KcPlSegmentOfPoints::Initialise();
    KcPlArcSegment::Initialise();
    KcPlCircleSegment::Initialise();
    KcPlEllipseSegment::Initialise();
    KcPlPolyTriangle::Initialise();
    KcPlPointListSegment::Initialise();
    KcPlPolyBezierSegment::Initialise();
    KcPlPolyLineSegment::Initialise();
    KcPlPolyQuadraticBezierSegment::Initialise();
}

void KcPlPathFigure::Terminate()
{
    if (!s_path_figure_component.Terminate())
        return;
    KcPlPolyQuadraticBezierSegment::Terminate();
    KcPlPolyLineSegment::Terminate();
    KcPlPolyBezierSegment::Terminate();
    KcPlPointListSegment::Terminate();
    KcPlPolyTriangle::Terminate();
    KcPlEllipseSegment::Terminate();
    KcPlCircleSegment::Terminate();
    KcPlArcSegment::Terminate();
    KcPlSegmentOfPoints::Terminate();
    KcPlSegment::Terminate();
    KcPlPathFigureStyle::Terminate();
    KcPlUnregisterGroup(GetClassInfo());
}

int KcPlPathFigure::IsInitialised() { return s_path_figure_component.IsInitialised(); }

void KcPlPathFigure::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    KcLBox2f segment_box;
    for (int i = 0; i < m_segments.Size(); ++i) {
        const KcPlSegment* segment = m_segments[i];
        if (!segment)
            continue;
        segment->GetBounds(&segment_box);
        box->ExtendBy(segment_box);
    }
}

int KcPlPathFigure::GetPointComplexity() const
{
    // Saturates: a figure read from a document may hold more points than an int can count.
    int64_t complexity = 0;
    for (int i = 0; i < m_segments.Size(); ++i)
        if (const KcPlSegment* segment = m_segments[i])
            complexity = std::min<int64_t>(complexity + segment->GetPointComplexity(), INT_MAX);
    return static_cast<int>(complexity);
}

bool KcPlPathFigure::operator==(const KcPlPathFigure& other) const
{
    return EqualsImpl(&other) != 0;
}

// Equality passes over the style.
template <class Archive, class... Self>
void KcPlPathFigure::Persist(Archive& a, Self&... s)
{
    a.Shared(KcPlField("style").NotCompared(), s.m_style...);
    a.Nodes(KcPlField("segment").Label(""), s.m_segments...);
}

KCPL_FIELDS_DEFINE(KcPlPathFigure, KcOglNode)
