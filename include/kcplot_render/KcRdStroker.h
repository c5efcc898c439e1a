#pragma once
// Stroke outlines: a polyline widened by a stroke's thickness, with its caps, joins, miter limit
// and dash pattern, as small convex polygons that all wind counter-clockwise. Filling them
// together under the non-zero rule gives the stroke's area with no seams (overlaps add, never
// cancel); fanning each polygon gives the stroke's triangles.
#include <cstddef>
#include <vector>

#include "kcplot_render/KcRdGeometry.h"

class KcPlStroke;

// What the stroker needs of a stroke, in the representation's units.
struct KcRdStrokeParams {
    double width = 1.0;
    KtPlotStrokeCap start_cap = KT_PLOT_STROKE_CAP_FLAT;
    KtPlotStrokeCap end_cap = KT_PLOT_STROKE_CAP_FLAT;
    KtPlotStrokeCap dash_start_cap = KT_PLOT_STROKE_CAP_FLAT;
    KtPlotStrokeCap dash_end_cap = KT_PLOT_STROKE_CAP_FLAT;
    KtPlotStrokeJoin join = KT_PLOT_STROKE_JOIN_MITER;
    // A miter longer than miter_limit * width / 2 from the joint is drawn as a bevel.
    double miter_limit = 10.0;
    // Alternating dash and gap lengths; empty for a solid line. Lengths are absolute.
    std::vector<double> dashes;
    double dash_offset = 0.0;

    // From a stroke (null: the defaults above). Widths that are not finite and positive give
    // the hairline width; dash lists whose total is not positive and finite are dropped.
    static KcRdStrokeParams From(const KcPlStroke* stroke);
    // The width a stroke of zero or undefined thickness is drawn with.
    static constexpr double kHairline = 0.25;
};

// Convex polygons, counter-clockwise, as runs over points (every run closed).
struct KcRdPolygons {
    std::vector<KcRdPoint> points;
    std::vector<KcRdRun> runs;

    void Clear();
    // Triangles of all polygons, each fanned from its first point.
    size_t GetNumTriangles() const;
    void AppendTriangles(std::vector<KcRdPoint>* triangles) const;
};

// Splits the run into its dashes (open polylines) by the dash pattern; a solid stroke gives the
// run itself. Each piece says whether its ends are the run's own ends (for the caps).
struct KcRdDashPiece {
    std::vector<KcRdPoint> points;
    bool closed;     // a solid closed run stays closed
    bool run_start;  // begins where the run begins: start cap, else dash start cap
    bool run_end;    // ends where the run ends: end cap, else dash end cap
};
void KcRdSplitDashes(const KcRdPoint* points, size_t count, bool closed,
                     const KcRdStrokeParams& params, std::vector<KcRdDashPiece>* pieces);

// Appends the outline polygons of the run stroked with params; lod sets how round caps and
// joins are flattened (KcRdSegmentsPerTurn). Zero-length pieces draw only their caps (a round or
// square dot); a run of one point draws nothing unless its caps are round or square.
void KcRdStrokeRun(const KcRdPoint* points, size_t count, bool closed,
                   const KcRdStrokeParams& params, unsigned int lod, KcRdPolygons* out);
