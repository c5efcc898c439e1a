#include "kcplot/KcPlPathStyle.h"
#include "KcPlFieldArchives.h"
#include "kcplot/KcPlGeometryBrush.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStyle>;

namespace {
KcUComponent s_path_style_component;
const char* const kIdent = "kcplot KcPlPathStyle 1";
} // namespace

KCPL_NODE_DEFINE(KcPlPathStyle, "KcPlPathStyle", nullptr, &KcPlNodeRoot,
                 &KcPlPathStyle::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlPathStyle)

// A path style can be filled, stroked and masked by any brush, so its component registers
// every brush class.
void KcPlPathStyle::Initialise()
{
    if (!s_path_style_component.Initialise("KcPlPathStyle", kIdent))
        return;
    KcPlRegisterGroup(GetClassInfo());
    KcPlRegisterGroup(KcPlBrush::GetClassInfo());
    KcPlGeometryBrush::Initialise();
    KcPlHatchBrush::KcPlHatchPattern::Initialise();
    KcPlRegisterGroup(KcPlHatchBrush::GetClassInfo());
    KcPlImageBrush::Initialise();
    KcPlRegisterGroup(KcPlLinearGradientBrush::GetClassInfo());
    KcPlRegisterGroup(KcPlRadialGradientBrush::GetClassInfo());
    KcPlRegisterGroup(KcPlSolidColorBrush::GetClassInfo());
    KcPlRegisterGroup(KcPlVertexColorBrush::GetClassInfo());
}

void KcPlPathStyle::Terminate()
{
    if (!s_path_style_component.Terminate())
        return;
    KcPlUnregisterGroup(KcPlVertexColorBrush::GetClassInfo());
    KcPlUnregisterGroup(KcPlSolidColorBrush::GetClassInfo());
    KcPlUnregisterGroup(KcPlRadialGradientBrush::GetClassInfo());
    KcPlUnregisterGroup(KcPlLinearGradientBrush::GetClassInfo());
    KcPlImageBrush::Terminate();
    KcPlUnregisterGroup(KcPlHatchBrush::GetClassInfo());
    KcPlHatchBrush::KcPlHatchPattern::Terminate();
    KcPlGeometryBrush::Terminate();
    KcPlUnregisterGroup(KcPlBrush::GetClassInfo());
    KcPlUnregisterGroup(GetClassInfo());
}

int KcPlPathStyle::IsInitialised() { return s_path_style_component.IsInitialised(); }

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
    a.DroppedWideString(kLegacyString);
    a.DroppedWideString(kLegacyString);
    a.OptionalNodes(KcPlField("clip figure").Label("clip").Shown().CountNat32(),
                    s.m_clip_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlPathStyle, KcOglNode)
