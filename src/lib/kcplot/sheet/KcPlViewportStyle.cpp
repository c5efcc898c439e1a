#include "kcplot/KcPlViewportStyle.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlViewportStyle>;

KCPL_NODE_DEFINE(KcPlViewportStyle, "KcPlViewportStyle", KcOglNode)

KcPlViewportStyle::~KcPlViewportStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlViewportStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

int KcPlViewportStyle::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as a viewport style, so anything else is refused first.
    if (!dynamic_cast<const KcPlViewportStyle*>(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlViewportStyle::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlViewportStyle& other = *static_cast<const KcPlViewportStyle*>(other_node);
    if (m_world_transform != other.m_world_transform)
        return 0;
    return KcPlNodeVectorEquals(m_clip_geometry, other.m_clip_geometry);
}

void KcPlViewportStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    m_world_transform.Write(stream);
    KcPlWriteNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}

void KcPlViewportStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_world_transform.Read(stream);
    KcPlReadOptionalNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}
