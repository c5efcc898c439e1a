/*
 * Holds how a path is painted: fill and stroke, transform, opacity and an optional list of clip
 * figures that the style owns and deletes.
 */
#include "kcplot/KcPlPathStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcplot/KcPlGeometryBrush.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStyle>;

KCPL_NODE_DEFINE(KcPlPathStyle, "KcPlPathStyle", KcOglNode)

KcPlPathStyle::~KcPlPathStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlPathStyle::SetOpacityFactor(double factor)
{
    // A factor that fails the check is ignored without a report, and the earlier one stays.
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlPathStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    // The list is taken by swap, hence the non-const reference; callers must not count on its
    // contents afterwards.
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

template <class Archive, class... Self>
void KcPlPathStyle::Persist(Archive& a, Self&... s)
{
    a.Shared("fill", s.m_fill...);
    a.Shared("stroke", s.m_stroke...);
    a.Matrix(KcPlField("transform").Shown(), s.m_transform...);
    a.Float(KcPlField("opacity factor").Label("opacity").Shown(), s.m_opacity_factor...);
    a.Child("opacity mask", s.m_opacity_mask...);
    constexpr KcPlField kLegacyString =
        KcPlField("legacy string").Before(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED);
    // Two such strings stand in a row, so both calls are needed to reach the clip figures.
    a.DroppedWideString(kLegacyString);
    a.DroppedWideString(kLegacyString);
    a.OptionalNodes(KcPlField("clip figure").Label("clip").Shown().CountNat32(),
                    s.m_clip_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlPathStyle, KcOglNode)
