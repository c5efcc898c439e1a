#include "kcplot/KcPlFields.h"
#include "kcplot/kcplot.h"

KcPlFieldVisitor::~KcPlFieldVisitor() = default;

namespace {

template <class T>
bool Describe(const KcOglNode* node, KcPlFieldVisitor& visitor)
{
    const T* object = dynamic_cast<const T*>(node);
    if (!object)
        return false;
    object->DescribeFields(visitor);
    return true;
}

// The classes that describe their fields, each before its bases.
bool (*const kDescribers[])(const KcOglNode*, KcPlFieldVisitor&) = {
    &Describe<KcPlTextStyle>,
    &Describe<KcPlPathStyle>,
    &Describe<KcPlCanvasStyle>,
    &Describe<KcPlViewportStyle>,
    &Describe<KcPlPaperStyle>,
    &Describe<KcPlPathStreamStyle>,
    &Describe<KcPlPathFigureStyle>,
    &Describe<KcPlFontStyle>,
    &Describe<KcPlPathFigureAppearance>,
    &Describe<KcPlTextAppearance>,
    &Describe<KcPlAppearance>,
    &Describe<KcPlStroke>,
    &Describe<KcPlGeometryBrush>,
    &Describe<KcPlSolidColorBrush>,
    &Describe<KcPlArcSegment>,
    &Describe<KcPlCircleSegment>,
    &Describe<KcPlEllipseSegment>,
    &Describe<KcPlPathFigure>,
    &Describe<KcPlResource>,
    &Describe<KcPlHatchBrush::KcPlHatchPattern>,
    &Describe<KcPlLinearGradientBrush>,
    &Describe<KcPlHatchBrush>,
    &Describe<KcPlSegmentOfPoints>,
    &Describe<KcPlTransform>,
    &Describe<KcPlTextLine>,
    &Describe<KcPlCoreShapePathFigure>,
    &Describe<KcPlCoreShapeText>,
    &Describe<KcPlCoreShape>,
    &Describe<KcPlEmbeddedFont>,
    &Describe<KcPlImageBrush>,
    &Describe<KcPlRadialGradientBrush>,
};

} // namespace

bool KcPlDescribeFields(const KcOglNode* node, KcPlFieldVisitor& visitor)
{
    if (!node)
        return false;
    for (auto describe : kDescribers)
        if (describe(node, visitor))
            return true;
    return false;
}
