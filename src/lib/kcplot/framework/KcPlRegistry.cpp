#include "KcPlRegistry.h"
#include "kcogl/KcOglGeometry.h"
#include "kcogl/KcOglImage.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlCanvasStyle.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlEmbeddedFont.h"
#include "kcplot/KcPlFontStyle.h"
#include "kcplot/KcPlGeometryBrush.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlPathFigureStyle.h"
#include "kcplot/KcPlPathStreamStyle.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlResource.h"
#include "kcplot/KcPlSegment.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot/KcPlTextLine.h"
#include "kcplot/KcPlTextStyle.h"
#include "kcplot/KcPlTransform.h"
#include "kcplot/KcPlViewportStyle.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {
// The components, in the order of KtPlotComponent: the name and identification string given to
// the host's guard, and the class whose Initialise, Terminate and IsInitialised use it (none for
// the library itself and for the classes outside the registered tree, which call it directly).
struct KcPlComponentRow {
    const char* name;
    const char* ident;
    const KcPlClassInfo& (*owner)();
};

const KcPlComponentRow kComponents[KT_PLOT_COMPONENT_COUNT] = {
    {"KcPlCacheManager", "kcplot KcPlCacheManager 1", nullptr},
    {"KcPlCoreShape", "kcplot KcPlCoreShape 1", &KcPlCoreShape::GetClassInfo},
    {"KcPlGeomRef", "kcplot KcPlCoreShapeRepresentation 1",
     &KcPlCoreShapeRepresentation::GetClassInfo},
    {"KcPlAppearance", "kcplot KcPlAppearance 1", &KcPlAppearance::GetClassInfo},
    {"KcPlPathStyle", "kcplot KcPlPathStyle 1", &KcPlPathStyle::GetClassInfo},
    {"KcPlGeometryBrush", "kcplot KcPlGeometryBrush 1", &KcPlGeometryBrush::GetClassInfo},
    {"KcPlHatchBrush", "kcplot KcPlHatchBrush 1", &KcPlHatchBrush::KcPlHatchPattern::GetClassInfo},
    {"KcPlImageBrush", "kcplot KcPlImageBrush 1", &KcPlImageBrush::GetClassInfo},
    {"KcPlPathFigure", "kcplot KcPlPathFigure 1", &KcPlPathFigure::GetClassInfo},
    {"KcPlStroke", "kcplot KcPlStroke 1", &KcPlStroke::GetClassInfo},
    {"KcPlEmbeddedFont", "kcplot KcPlEmbeddedFont 1", &KcPlEmbeddedFont::GetClassInfo},
    {"KcPlColor", "kcplot KcPlColor 1", nullptr},
    {"KcPlEmbeddedFontImp", "kcplot KcPlEmbeddedFontImp 1", nullptr},
    {"KcPlGeometryStream", "kcplot KcPlGeometryStream 1", nullptr},
    {"KcPlRender", "kcplot KcPlRender 1", nullptr},
    {"KcPlStream", "kcplot KcPlStream 1", nullptr},
};

// Static, so zero at load as the host's guards expect.
KcUComponent s_guards[KT_PLOT_COMPONENT_COUNT];

// One step of a component's start: a host service or a state of the library's own (started and
// ended by a pair of functions), a class's registration group, or a class's whole Initialise
// (which, for a class with a component, starts that component in turn).
struct KcPlStep {
    enum Kind { SERVICE, GROUP, CLASS };
    KtPlotComponent component;
    Kind kind;
    const KcPlClassInfo& (*info)();
    void (*start)();
    void (*end)();
};

#define KCPL_SERVICE(component, Service)                                                    \
    {KT_PLOT_COMPONENT_##component, KcPlStep::SERVICE, nullptr, &Service::Initialise,       \
     &Service::Terminate}
#define KCPL_STATE(component, start, end)                                                   \
    {KT_PLOT_COMPONENT_##component, KcPlStep::SERVICE, nullptr, start, end}
#define KCPL_GROUP(component, Class)                                                        \
    {KT_PLOT_COMPONENT_##component, KcPlStep::GROUP, &Class::GetClassInfo, nullptr, nullptr}
#define KCPL_CLASS(component, Class)                                                        \
    {KT_PLOT_COMPONENT_##component, KcPlStep::CLASS, &Class::GetClassInfo, nullptr, nullptr}

// What each component does on its first start, in order; its last end undoes the same steps
// in reverse. Every registered class is reached from the library's own component. A parent is
// registered before its children: each registration group registers the class's abstract
// bases first.
const KcPlStep kSteps[] = {
    KCPL_SERVICE(CACHE_MANAGER, KcUError),
    KCPL_SERVICE(CACHE_MANAGER, KcUStream),
    KCPL_SERVICE(CACHE_MANAGER, KcUSysRegistry),
    KCPL_CLASS(CACHE_MANAGER, KcPlPathStreamStyle),
    KCPL_CLASS(CACHE_MANAGER, KcPlStroke),
    KCPL_CLASS(CACHE_MANAGER, KcPlCoreShape),
    KCPL_CLASS(CACHE_MANAGER, KcPlEmbeddedFont),
    KCPL_CLASS(CACHE_MANAGER, KcPlPaperStyle),

    // A core shape holds a transform, an appearance and a representation.
    KCPL_GROUP(CORE_SHAPE, KcPlCoreShape),
    KCPL_GROUP(CORE_SHAPE, KcPlTransform),
    KCPL_CLASS(CORE_SHAPE, KcPlAppearance),
    KCPL_CLASS(CORE_SHAPE, KcPlCoreShapeRepresentation),
    KCPL_CLASS(CORE_SHAPE, KcPlCoreShapePathFigure),
    KCPL_CLASS(CORE_SHAPE, KcPlCoreShapeText),

    // Representations hold text lines and figures.
    KCPL_SERVICE(GEOM_REF, KcOglGeometry),
    KCPL_GROUP(GEOM_REF, KcPlCoreShapeRepresentation),
    KCPL_GROUP(GEOM_REF, KcPlTextLine),
    KCPL_CLASS(GEOM_REF, KcPlPathFigure),

    // An appearance refers to every kind of style.
    KCPL_GROUP(APPEARANCE, KcPlAppearance),
    KCPL_GROUP(APPEARANCE, KcPlPathFigureAppearance),
    KCPL_GROUP(APPEARANCE, KcPlTextAppearance),
    KCPL_GROUP(APPEARANCE, KcPlViewportStyle),
    KCPL_GROUP(APPEARANCE, KcPlCanvasStyle),
    KCPL_CLASS(APPEARANCE, KcPlPathStyle),
    KCPL_GROUP(APPEARANCE, KcPlTextStyle),
    KCPL_GROUP(APPEARANCE, KcPlFontStyle),

    // A path style can be filled, stroked and masked by any brush.
    KCPL_GROUP(PATH_STYLE, KcPlPathStyle),
    KCPL_GROUP(PATH_STYLE, KcPlBrush),
    KCPL_CLASS(PATH_STYLE, KcPlGeometryBrush),
    KCPL_CLASS(PATH_STYLE, KcPlHatchBrush::KcPlHatchPattern),
    KCPL_GROUP(PATH_STYLE, KcPlHatchBrush),
    KCPL_CLASS(PATH_STYLE, KcPlImageBrush),
    KCPL_GROUP(PATH_STYLE, KcPlLinearGradientBrush),
    KCPL_GROUP(PATH_STYLE, KcPlRadialGradientBrush),
    KCPL_GROUP(PATH_STYLE, KcPlSolidColorBrush),
    KCPL_GROUP(PATH_STYLE, KcPlVertexColorBrush),

    // A geometry brush reads its resource as a child.
    KCPL_GROUP(GEOMETRY_BRUSH, KcPlBrush),
    KCPL_GROUP(GEOMETRY_BRUSH, KcPlGeometryBrush),
    KCPL_GROUP(GEOMETRY_BRUSH, KcPlResource),

    KCPL_GROUP(HATCH_BRUSH, KcPlHatchBrush::KcPlHatchPattern),

    KCPL_GROUP(IMAGE_BRUSH, KcPlBrush),
    KCPL_GROUP(IMAGE_BRUSH, KcPlImageBrush),
    KCPL_SERVICE(IMAGE_BRUSH, KcOglImageHeader),

    // Every class a figure is made of.
    KCPL_GROUP(PATH_FIGURE, KcPlPathFigure),
    KCPL_CLASS(PATH_FIGURE, KcPlPathFigureStyle),
    KCPL_CLASS(PATH_FIGURE, KcPlSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlSegmentOfPoints),
    KCPL_CLASS(PATH_FIGURE, KcPlArcSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlCircleSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlEllipseSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlPolyTriangle),
    KCPL_CLASS(PATH_FIGURE, KcPlPointListSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlPolyBezierSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlPolyLineSegment),
    KCPL_CLASS(PATH_FIGURE, KcPlPolyQuadraticBezierSegment),

    // The class-wide edit buffer needs memory.
    KCPL_GROUP(STROKE, KcPlStroke),
    KCPL_SERVICE(STROKE, KcUError),
    KCPL_SERVICE(STROKE, KcUMemory),
    KCPL_STATE(STROKE, &KcPlStrokeStartEdits, &KcPlStrokeEndEdits),

    // The font registry goes once the class is unregistered.
    KCPL_STATE(EMBEDDED_FONT, nullptr, &KcPlEmbeddedFontEndRegistry),
    KCPL_GROUP(EMBEDDED_FONT, KcPlEmbeddedFont),

    KCPL_SERVICE(COLOR, KcUError),

    KCPL_SERVICE(EMBEDDED_FONT_IMP, KcUError),
    KCPL_SERVICE(EMBEDDED_FONT_IMP, KcUMemory),

    KCPL_SERVICE(GEOMETRY_STREAM, KcUError),
    KCPL_SERVICE(GEOMETRY_STREAM, KcUMemory),

    KCPL_SERVICE(RENDER, KcUError),
    KCPL_SERVICE(RENDER, KcUMemory),

    KCPL_SERVICE(STREAM, KcUError),
    KCPL_SERVICE(STREAM, KcUMemory),
};

#undef KCPL_SERVICE
#undef KCPL_STATE
#undef KCPL_GROUP
#undef KCPL_CLASS

constexpr size_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// The component a class owns, or the end of the list.
int ComponentOwnedBy(const KcPlClassInfo* info)
{
    if (info)
        for (int c = 0; c < KT_PLOT_COMPONENT_COUNT; ++c)
            if (kComponents[c].owner && &kComponents[c].owner() == info)
                return c;
    return KT_PLOT_COMPONENT_COUNT;
}

void Start(const KcPlStep& step)
{
    switch (step.kind) {
    case KcPlStep::SERVICE:
        if (step.start)
            step.start();
        break;
    case KcPlStep::GROUP:
        KcPlRegisterGroup(step.info());
        break;
    case KcPlStep::CLASS:
        KcPlInitialiseClass(step.info());
        break;
    }
}

void End(const KcPlStep& step)
{
    switch (step.kind) {
    case KcPlStep::SERVICE:
        if (step.end)
            step.end();
        break;
    case KcPlStep::GROUP:
        KcPlUnregisterGroup(step.info());
        break;
    case KcPlStep::CLASS:
        KcPlTerminateClass(step.info());
        break;
    }
}

void AddWithBases(const KcPlClassInfo* info, std::vector<const KcPlClassInfo*>& classes)
{
    if (!info)
        return;
    for (const KcPlClassInfo* known : classes)
        if (known == info)
            return;
    AddWithBases(info->parent, classes);
    classes.push_back(info);
}

void CollectClasses(int component, std::vector<const KcPlClassInfo*>& classes)
{
    for (const KcPlStep& step : kSteps) {
        if (step.component != component || step.kind == KcPlStep::SERVICE)
            continue;
        const KcPlClassInfo& info = step.info();
        AddWithBases(&info, classes);
        if (step.kind != KcPlStep::CLASS)
            continue;
        int owned = ComponentOwnedBy(&info);
        if (owned == KT_PLOT_COMPONENT_COUNT)
            owned = ComponentOwnedBy(info.parent);
        if (owned != KT_PLOT_COMPONENT_COUNT && owned != component)
            CollectClasses(owned, classes);
    }
}

} // namespace

bool KcPlStartComponent(KtPlotComponent component)
{
    const KcPlComponentRow& row = kComponents[component];
    if (!s_guards[component].Initialise(row.name, row.ident))
        return false;
    for (size_t i = 0; i < kStepCount; ++i)
        if (kSteps[i].component == component)
            Start(kSteps[i]);
    return true;
}

bool KcPlEndComponent(KtPlotComponent component)
{
    if (!s_guards[component].Terminate())
        return false;
    for (size_t i = kStepCount; i-- > 0;)
        if (kSteps[i].component == component)
            End(kSteps[i]);
    return true;
}

int KcPlIsComponentStarted(KtPlotComponent component)
{
    return s_guards[component].IsInitialised();
}

void KcPlInitialiseClass(const KcPlClassInfo& info)
{
    const int owned = ComponentOwnedBy(&info);
    if (owned != KT_PLOT_COMPONENT_COUNT) {
        KcPlStartComponent(static_cast<KtPlotComponent>(owned));
        return;
    }
    const int shared = ComponentOwnedBy(info.parent);
    if (shared != KT_PLOT_COMPONENT_COUNT)
        KcPlStartComponent(static_cast<KtPlotComponent>(shared));
    KcPlRegisterGroup(info);
}

void KcPlTerminateClass(const KcPlClassInfo& info)
{
    const int owned = ComponentOwnedBy(&info);
    if (owned != KT_PLOT_COMPONENT_COUNT) {
        KcPlEndComponent(static_cast<KtPlotComponent>(owned));
        return;
    }
    KcPlUnregisterGroup(info);
    const int shared = ComponentOwnedBy(info.parent);
    if (shared != KT_PLOT_COMPONENT_COUNT)
        KcPlEndComponent(static_cast<KtPlotComponent>(shared));
}

int KcPlIsClassInitialised(const KcPlClassInfo& info)
{
    const int owned = ComponentOwnedBy(&info);
    if (owned != KT_PLOT_COMPONENT_COUNT)
        return KcPlIsComponentStarted(static_cast<KtPlotComponent>(owned));
    // An abstract class answers whether it was ever given a type.
    if (!info.create)
        return *info.type_slot != 0;
    return KcOglNode::IsTypeValid(*info.type_slot);
}

std::vector<const KcPlClassInfo*> KcPlRegisteredClasses()
{
    std::vector<const KcPlClassInfo*> classes;
    CollectClasses(KT_PLOT_COMPONENT_CACHE_MANAGER, classes);
    return classes;
}
