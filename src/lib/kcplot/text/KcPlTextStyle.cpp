#include "kcplot/KcPlTextStyle.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlTextStyle>;

namespace {
// Before it the alignments were Enums and two legacy wide strings followed the mask.
constexpr uint32_t kByteAlignmentsVersion = KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED;
constexpr uint32_t kRotationVersion = KCU_FORMAT_VERSION_TEXT_ROTATION;
constexpr uint32_t kOutlineVersion = KCU_FORMAT_VERSION_TEXT_OUTLINE;

bool FitsInByte(int value) { return value >= 0 && value <= 255; }

// Old data stored the alignments as Enums; the style keeps their low byte.
unsigned char ReadAlignment(KcUReadStream* stream, bool as_byte)
{
    if (as_byte)
        return stream->ReadNat8();
    return static_cast<unsigned char>(static_cast<unsigned int>(stream->ReadEnum()) & 0xFFu);
}
} // namespace

KCPL_NODE_DEFINE(KcPlTextStyle, "KcPlTextStyle", KcOglNode)

KcPlTextStyle::~KcPlTextStyle()
{
    m_transform.Clear();
    KcPlDeleteNodeVector(m_clip_geometry);
    m_opacity_mask.Clear();
    m_fill.Clear();
}

void KcPlTextStyle::SetHorizontalAlignment(KtPlotTextHorizontalAlignment alignment)
{
    if (FitsInByte(alignment))
        m_horizontal_alignment = static_cast<unsigned char>(alignment);
}

void KcPlTextStyle::SetVerticalAlignment(KtPlotTextVerticalAlignment alignment)
{
    if (FitsInByte(alignment))
        m_vertical_alignment = static_cast<unsigned char>(alignment);
}

void KcPlTextStyle::SetOpacityFactor(double factor)
{
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlTextStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

int KcPlTextStyle::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as a text style, so anything else is refused first.
    if (!dynamic_cast<const KcPlTextStyle*>(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlTextStyle::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlTextStyle& other = *static_cast<const KcPlTextStyle*>(other_node);
    if (!(m_text_em_height == other.m_text_em_height) ||
        !(m_character_spacing == other.m_character_spacing))
        return 0;
    if (m_horizontal_alignment != other.m_horizontal_alignment ||
        m_vertical_alignment != other.m_vertical_alignment)
        return 0;
    if (!KcPlChildEquals<KcPlBrush>(m_fill.GetPtr(), other.m_fill.GetPtr()))
        return 0;
    if (m_is_sideways != other.m_is_sideways || m_is_right_to_left != other.m_is_right_to_left)
        return 0;
    if (m_transform != other.m_transform)
        return 0;
    if (!KcPlChildEquals<KcPlBrush>(m_opacity_mask.GetPtr(), other.m_opacity_mask.GetPtr()))
        return 0;
    return KcPlNodeVectorEquals(m_clip_geometry, other.m_clip_geometry);
}

void KcPlTextStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteFloat(m_text_em_height);
    stream->WriteFloat(m_character_spacing);
    stream->WriteFloat(m_rotation);
    stream->WriteNat8(m_horizontal_alignment);
    stream->WriteNat8(m_vertical_alignment);
    KcPlWriteSharedChild(stream, m_fill.GetPtr());
    stream->WriteBoolean(m_is_sideways);
    stream->WriteBoolean(m_is_right_to_left);
    stream->WriteBoolean(m_is_outline);
    m_transform.Write(stream);
    stream->WriteFloat(m_opacity_factor);
    KcPlWriteChild(stream, m_opacity_mask.GetPtr());
    KcPlWriteNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}

void KcPlTextStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    const uint32_t version = stream->GetCurrentReadVersion();
    m_text_em_height = stream->ReadFloat();
    m_character_spacing = stream->ReadFloat();
    m_rotation = version >= kRotationVersion ? stream->ReadFloat() : 0.0;
    const bool byte_alignments = version >= kByteAlignmentsVersion;
    m_horizontal_alignment = ReadAlignment(stream, byte_alignments);
    m_vertical_alignment = ReadAlignment(stream, byte_alignments);
    KcPlReadSharedChild(stream, m_fill);
    m_is_sideways = stream->ReadBoolean();
    m_is_right_to_left = stream->ReadBoolean();
    m_is_outline = version >= kOutlineVersion ? stream->ReadBoolean() : false;
    m_transform.Read(stream);
    // Stored as read, without the setter's range check.
    m_opacity_factor = stream->ReadFloat();
    KcPlReadChild(stream, m_opacity_mask);
    if (!byte_alignments) {
        KcUWideString legacy;
        stream->ReadWideString(legacy);
        stream->ReadWideString(legacy);
    }
    KcPlReadOptionalNodeVector(stream, m_clip_geometry, KcPlCountForm::Nat32);
}
