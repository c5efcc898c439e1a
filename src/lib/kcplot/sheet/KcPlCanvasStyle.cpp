#include "kcplot/KcPlCanvasStyle.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlCanvasStyle>;

namespace {
constexpr uint32_t kLegacyStringsDroppedVersion = KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED;
} // namespace

KCPL_NODE_DEFINE(KcPlCanvasStyle, "KcPlCanvasStyle", KcOglNode)

KcPlCanvasStyle::~KcPlCanvasStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlCanvasStyle::SetOpacityFactor(double factor)
{
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlCanvasStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

int KcPlCanvasStyle::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlCanvasStyle& other = *static_cast<const KcPlCanvasStyle*>(other_node);
    if (m_anti_alias_edges != other.m_anti_alias_edges)
        return 0;
    if (m_transform != other.m_transform)
        return 0;
    if (!(m_opacity_factor == other.m_opacity_factor))
        return 0;
    if (!KcPlChildEquals<KcPlBrush>(m_opacity_mask.GetPtr(), other.m_opacity_mask.GetPtr()))
        return 0;
    return KcPlNodeVectorEquals(m_clip_geometry, other.m_clip_geometry);
}

void KcPlCanvasStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteBoolean(m_anti_alias_edges);
    m_transform.Write(stream);
    stream->WriteFloat(m_opacity_factor);
    KcPlWriteChild(stream, m_opacity_mask.GetPtr());
    KcPlWriteNodeVector(stream, m_clip_geometry, KcPlCountForm::Int32);
}

void KcPlCanvasStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_anti_alias_edges = stream->ReadBoolean();
    m_transform.Read(stream);
    // Stored as read, without the setter's range check.
    m_opacity_factor = stream->ReadFloat();
    KcPlReadChild(stream, m_opacity_mask);
    if (stream->GetCurrentReadVersion() < kLegacyStringsDroppedVersion) {
        KcUWideString legacy;
        stream->ReadWideString(legacy);
        stream->ReadWideString(legacy);
    }
    KcPlReadOptionalNodeVector(stream, m_clip_geometry, KcPlCountForm::Int32);
}
