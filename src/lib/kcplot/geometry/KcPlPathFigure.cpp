#include "kcplot/KcPlPathFigure.h"
#include "KcPlRegistry.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include "KcPlNodeConventions.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlPathFigure>;

KCPL_NODE_DEFINE(KcPlPathFigure, "KcPlPathFigure", KcOglNode)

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
    return KcPlNodeVectorEquals(&m_segments, &other.m_segments) != 0;
}

int KcPlPathFigure::EqualsImpl(const KcOglNode* other) const
{
    return *this == *static_cast<const KcPlPathFigure*>(other) ? 1 : 0;
}

void KcPlPathFigure::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    KcPlWriteSharedChild(stream, m_style.GetPtr());
    KcPlWriteNodeVector(stream, &m_segments, KcPlCountForm::Int32);
}

void KcPlPathFigure::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    KcPlReadSharedChild(stream, m_style);
    KcPlReadNodeVector(stream, m_segments, KcPlCountForm::Int32);
}
