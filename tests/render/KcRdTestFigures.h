#pragma once
// Path figures built in code for the flattening and tessellator suites, and the area of the
// triangles they give.
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdGeometry.h"

namespace kcrd_figures {

inline KcPlPathFigureStyle* Style(bool closed, bool filled)
{
    auto* style = new KcPlPathFigureStyle();
    style->SetIsClosed(closed);
    style->SetIsFilled(filled);
    return style;
}

inline KcPlSegment* PolyLine(const std::vector<double>& xy, bool stroked = true)
{
    return new KcPlPolyLineSegment(stroked, xy.data(), xy.size(), nullptr);
}

inline KcPlCircleSegment* Circle(double cx, double cy, double r)
{
    auto* circle = new KcPlCircleSegment();
    const double c[2] = {cx, cy};
    circle->SetCenterPoint(c);
    circle->SetRadius(r);
    return circle;
}

inline KcPlPathFigure* Figure(KcPlPathFigureStyle* style,
                              std::initializer_list<KcPlSegment*> segments)
{
    auto* figure = new KcPlPathFigure(style);
    for (KcPlSegment* segment : segments)
        figure->AddSegment(segment);
    return figure;
}

// A square from (x0, y0) of side s, counter-clockwise or clockwise, ending on its first point.
inline std::vector<double> Square(double x0, double y0, double s, bool ccw)
{
    if (ccw)
        return {x0, y0, x0 + s, y0, x0 + s, y0 + s, x0, y0 + s, x0, y0};
    return {x0, y0, x0, y0 + s, x0 + s, y0 + s, x0 + s, y0, x0, y0};
}

// The summed area of the triangles at t (three points each).
inline double Area(const KcRdPoint* t, size_t triangles)
{
    double area = 0.0;
    for (size_t i = 0; i < triangles; ++i, t += 3)
        area += std::fabs((t[1].x - t[0].x) * (t[2].y - t[0].y) -
                          (t[1].y - t[0].y) * (t[2].x - t[0].x)) /
                2.0;
    return area;
}
inline double Area(const std::vector<KcRdPoint>& triangles)
{
    return Area(triangles.data(), triangles.size() / 3);
}

} // namespace kcrd_figures
