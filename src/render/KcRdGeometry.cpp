#include "kcplot_render/KcRdGeometry.h"

// Placeholder bodies, replaced by the flattening and triangulation.

void KcRdFlatFigures::Clear()
{
    points.clear();
    colors.clear();
    fill_runs.clear();
    fill_figure_end.clear();
    stroke_runs.clear();
    marks.clear();
    triangles.clear();
}

unsigned int KcRdSegmentsPerTurn(unsigned int lod) { return lod; }
unsigned int KcRdSegmentsPerCurve(unsigned int lod) { return lod / 2; }

bool KcRdFlattenFigures(const KcURefPtrVector<KcPlPathFigure>&, unsigned int, KcRdFlatFigures*)
{
    return false;
}

bool KcRdTriangulate(const KcRdPoint*, const KcRdRun*, size_t, KtPlotPathFillRule,
                     std::vector<KcRdPoint>*)
{
    return false;
}

bool KcRdTriangulateFills(const KcRdFlatFigures&, KtPlotPathFillRule, std::vector<KcRdPoint>*)
{
    return false;
}
