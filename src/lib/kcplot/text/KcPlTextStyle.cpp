#include "kcplot/KcPlTextStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlTextStyle>;

namespace {

bool FitsInByte(int value) { return value >= 0 && value <= 255; }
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

// Equality passes over the rotation, the outline flag and the opacity factor.
template <class Archive, class... Self>
void KcPlTextStyle::Persist(Archive& a, Self&... s)
{
    // Before it the alignments were Enums and two legacy wide strings followed the mask.
    constexpr uint32_t kByteAlignments = KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED;
    a.Float(KcPlField("em height").Shown(), s.m_text_em_height...);
    a.Float("character spacing", s.m_character_spacing...);
    a.Float(KcPlField("rotation in radians")
                .Label("rotation")
                .Shown()
                .Since(KCU_FORMAT_VERSION_TEXT_ROTATION)
                .NotCompared(),
            s.m_rotation...);
    a.Nat8(KcPlField("horizontal alignment").Since(kByteAlignments), s.m_horizontal_alignment...);
    a.Nat8(KcPlField("vertical alignment").Since(kByteAlignments), s.m_vertical_alignment...);
    a.EnumLowByte(KcPlField("horizontal alignment").Before(kByteAlignments),
                  s.m_horizontal_alignment...);
    a.EnumLowByte(KcPlField("vertical alignment").Before(kByteAlignments),
                  s.m_vertical_alignment...);
    a.Shared("fill", s.m_fill...);
    a.Boolean("sideways", s.m_is_sideways...);
    a.Boolean("right to left", s.m_is_right_to_left...);
    a.Boolean(KcPlField("outline").Since(KCU_FORMAT_VERSION_TEXT_OUTLINE).NotCompared(),
              s.m_is_outline...);
    a.Matrix(KcPlField("transform").Shown(), s.m_transform...);
    a.Float(KcPlField("opacity factor").Label("opacity").Shown().NotCompared(),
            s.m_opacity_factor...);
    a.Child("opacity mask", s.m_opacity_mask...);
    a.DroppedWideString(KcPlField("legacy string").Before(kByteAlignments));
    a.DroppedWideString(KcPlField("legacy string").Before(kByteAlignments));
    a.OptionalNodes(KcPlField("clip figure").Label("clip").CountNat32(), s.m_clip_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlTextStyle, KcOglNode)
