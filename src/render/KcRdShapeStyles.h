#pragma once
// What a representation is drawn with, read once the same way by every painter (cairo, the
// streamed SVG writer): its appearance of the representation's kind and that appearance's styles.
#include <algorithm>

#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCanvasStyle.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlTextStyle.h"

struct KcRdShapeStyles {
    bool text = false;
    const KcPlAppearance* appearance = nullptr;
    // Set only when the appearance is of the representation's kind.
    const KcPlPathFigureAppearance* path_appearance = nullptr;
    const KcPlTextAppearance* text_appearance = nullptr;
    const KcPlViewportStyle* viewport = nullptr;
    const KcPlCanvasStyle* canvas = nullptr;
    const KcPlPathStyle* path_style = nullptr;
    const KcPlTextStyle* text_style = nullptr;

    // The canvas's opacity times the style's, each clamped to [0, 1]; NaN or less than nothing
    // counts as 0, so that it draws nothing.
    double Opacity() const
    {
        auto factor = [](double f) { return f >= 0 ? std::min(f, 1.0) : 0.0; };
        double opacity = canvas ? factor(canvas->GetOpacityFactor()) : 1.0;
        if (path_style)
            opacity *= factor(path_style->GetOpacityFactor());
        if (text_style)
            opacity *= factor(text_style->GetOpacityFactor());
        return opacity;
    }
};

inline KcRdShapeStyles KcRdStylesOf(const KcPlCoreShapeRepresentation& representation)
{
    KcRdShapeStyles s;
    s.text = representation.GetRepresentionType() == KcPlCoreShapeRepresentation::TEXT_CORE_SHAPE;
    s.appearance = representation.GetAppearance();
    if (!s.appearance)
        return s;
    const KcPlAppearance::AppearanceType type = s.appearance->GetAppearanceType();
    if (!s.text && type == KcPlAppearance::PATH_FIGURE_APPEARANCE)
        s.path_appearance = static_cast<const KcPlPathFigureAppearance*>(s.appearance);
    if (s.text && type == KcPlAppearance::TEXT_APPEARANCE)
        s.text_appearance = static_cast<const KcPlTextAppearance*>(s.appearance);
    s.viewport = s.appearance->GetViewportStyle();
    s.canvas = s.appearance->GetCanvasStyle();
    s.path_style = s.path_appearance ? s.path_appearance->GetPathStyle() : nullptr;
    s.text_style = s.text_appearance ? s.text_appearance->GetTextStyle() : nullptr;
    return s;
}
