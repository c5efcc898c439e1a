/*
 * Keeps the canvas style's opacity and clip figures and lists its persistent fields in the order
 * an archive meets them. The setters filter or hand over their input, and the destructor disposes
 * of the clip vector.
 */
#include "kcplot/KcPlCanvasStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlCanvasStyle>;

KCPL_NODE_DEFINE(KcPlCanvasStyle, "KcPlCanvasStyle", KcOglNode)

KcPlCanvasStyle::~KcPlCanvasStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlCanvasStyle::SetOpacityFactor(double factor)
{
    // A refused factor is ignored without an error, and the previous opacity stays in force.
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlCanvasStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    // The caller's vector goes to the swap by non-const reference, so its contents should not be
    // relied on afterwards.
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

template <class Archive, class... Self>
void KcPlCanvasStyle::Persist(Archive& a, Self&... s)
{
    a.Boolean(KcPlField("anti-alias edges").Label("anti-aliased").Shown(), s.m_anti_alias_edges...);
    a.Matrix(KcPlField("transform").Shown(), s.m_transform...);
    a.Float(KcPlField("opacity factor").Label("opacity").Shown(), s.m_opacity_factor...);
    a.Child("opacity mask", s.m_opacity_mask...);
    constexpr KcPlField kLegacyString =
        KcPlField("legacy string").Before(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED);
    // Two strings stood here in succession, so the descriptor is used twice; dropping one call
    // would misalign the fields that follow in older streams.
    a.DroppedWideString(kLegacyString);
    a.DroppedWideString(kLegacyString);
    // Signed, unlike the other styles' clip counts.
    a.OptionalNodes(KcPlField("clip figure").Label("clip").Shown(), s.m_clip_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlCanvasStyle, KcOglNode)
