#include "kcplot/KcPlPathStyle.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcplot/KcPlGeometryBrush.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStyle>;

namespace {
constexpr uint32_t kLegacyStringsDroppedVersion = KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED;
} // namespace

KCPL_NODE_DEFINE(KcPlPathStyle, "KcPlPathStyle", KcOglNode)

KcPlPathStyle::~KcPlPathStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlPathStyle::SetOpacityFactor(double factor)
{
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlPathStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

int KcPlPathStyle::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlPathStyle& other = *static_cast<const KcPlPathStyle*>(other_node);
    if (!KcPlChildEquals<KcPlBrush>(m_fill.GetPtr(), other.m_fill.GetPtr()))
        return 0;
    if (!KcPlChildEquals<KcPlStroke>(m_stroke.GetPtr(), other.m_stroke.GetPtr()))
        return 0;
    if (m_transform != other.m_transform)
        return 0;
    if (!(m_opacity_factor == other.m_opacity_factor))
        return 0;
    if (!KcPlChildEquals<KcPlBrush>(m_opacity_mask.GetPtr(), other.m_opacity_mask.GetPtr()))
        return 0;
    return KcPlNodeVectorEquals(m_clip_geometry, other.m_clip_geometry);
}

void KcPlPathStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    KcPlWriteSharedChild(stream, m_fill.GetPtr());
    KcPlWriteSharedChild(stream, m_stroke.GetPtr());
    m_transform.Write(stream);
    stream->WriteFloat(m_opacity_factor);
    KcPlWriteChild(stream, m_opacity_mask.GetPtr());
    KcPlWriteNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}

void KcPlPathStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    KcPlReadSharedChild(stream, m_fill);
    KcPlReadSharedChild(stream, m_stroke);
    m_transform.Read(stream);
    // Stored as read, without the setter's range check.
    m_opacity_factor = stream->ReadFloat();
    KcPlReadChild(stream, m_opacity_mask);
    if (stream->GetCurrentReadVersion() < kLegacyStringsDroppedVersion) {
        KcUWideString legacy;
        stream->ReadWideString(legacy);
        stream->ReadWideString(legacy);
    }
    KcPlReadOptionalNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}
