#include "kcplot_render/KcRdStroker.h"

// Placeholder bodies, replaced by the stroker.

KcRdStrokeParams KcRdStrokeParams::From(const KcPlStroke*) { return KcRdStrokeParams(); }

void KcRdPolygons::Clear()
{
    points.clear();
    runs.clear();
}

size_t KcRdPolygons::GetNumTriangles() const { return 0; }
void KcRdPolygons::AppendTriangles(std::vector<KcRdPoint>*) const {}

void KcRdSplitDashes(const KcRdPoint*, size_t, bool, const KcRdStrokeParams&,
                     std::vector<KcRdDashPiece>*)
{
}

void KcRdStrokeRun(const KcRdPoint*, size_t, bool, const KcRdStrokeParams&, unsigned int,
                   KcRdPolygons*)
{
}
