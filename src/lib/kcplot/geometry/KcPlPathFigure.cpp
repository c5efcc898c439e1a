/*
 * Measures a figure by folding over its list of segments: bounds are the union of the segments'
 * boxes and complexity is their capped sum, with null entries skipped in both. The list can also
 * be pointed at storage that a derived figure keeps directly behind it.
 */
#include "kcplot/KcPlPathFigure.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include "kcplot/KcPlConicSegment.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlPathFigure>;

KCPL_NODE_DEFINE(KcPlPathFigure, "KcPlPathFigure", KcOglNode)

void KcPlPathFigure::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    // Emptied before the loop, so a figure without segments yields an empty box, not the caller's
    // old values.
    box->MakeEmpty();
    KcLBox2f segment_box;
    for (int i = 0; i < m_segments.Size(); ++i) {
        const KcPlSegment* segment = m_segments[i];
        if (!segment)
            continue;
        // Point segments empty the box they are given before filling it, so reusing segment_box
        // carries nothing over from the previous segment.
        segment->GetBounds(&segment_box);
        box->ExtendBy(segment_box);
    }
}

int KcPlPathFigure::GetPointComplexity() const
{
    // Saturates: a figure read from a document may hold more points than an int can count.
    int64_t complexity = 0;
    // Clamping after each addition keeps the running sum within int range: INT_MAX plus 5 becomes
    // INT_MAX again.
    for (int i = 0; i < m_segments.Size(); ++i)
        if (const KcPlSegment* segment = m_segments[i])
            complexity = std::min<int64_t>(complexity + segment->GetPointComplexity(), INT_MAX);
    return static_cast<int>(complexity);
}

bool KcPlPathFigure::UseTrailingSegmentSlots(const void* room, int count)
{
    KcUVoidPtrVector& list = m_segments.GetVector();
    // The slot is accepted only when it starts exactly where the list object ends; padding or
    // another member between them makes this return false, with the list left untouched.
    return room == static_cast<const void*>(&list + 1) && list.UseTrailingStorage(count);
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
