#pragma once
// Flattened plot geometry: the figures of a representation turned into runs of points at a level
// of detail, and the triangulation of filled areas. Everything is in the representation's own
// coordinates (the core shape's transform and the viewport's world transform are the
// renderer's). Plain values and free functions, no nodes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlPathFigure.h"

struct KcRdPoint {
    double x;
    double y;
};

// Straight RGBA, each channel 0 to 1.
struct KcRdColor {
    float r;
    float g;
    float b;
    float a;
};

// A run of consecutive points of a KcRdFlatFigures: a contour of an area, or a polyline.
struct KcRdRun {
    uint32_t first; // index of the first point in KcRdFlatFigures::points
    uint32_t count;
    bool closed;    // the last point connects back to the first
};

// The figures of one representation, flattened.
//
// Areas: every filled figure gives one closed contour of every segment that bounds an area (all
// but point lists and triangle lists), in figure order; fill_figure_end[k] is the end (one past)
// of figure k's contours in fill_runs, so that a fill rule that fills each figure on its own can
// find them. Strokes: every maximal chain of consecutive stroked segments of a figure gives one
// run; it is closed when the figure is closed and every segment of it is stroked. Point lists
// give marks; triangle lists give triangles (three point indices each).
struct KcRdFlatFigures {
    std::vector<KcRdPoint> points;
    // Empty, or one colour per point: present when any segment carried colours (points of
    // segments without colours then take opaque black).
    std::vector<KcRdColor> colors;
    std::vector<KcRdRun> fill_runs;
    std::vector<uint32_t> fill_figure_end;
    std::vector<KcRdRun> stroke_runs;
    std::vector<uint32_t> marks;
    std::vector<uint32_t> triangles;

    void Clear();
    bool IsEmpty() const { return points.empty(); }
};

// How finely curves are flattened at a level of detail (8, 32 or 64; any other value is taken
// as 32): an arc, circle or ellipse gets lod segments per full turn (at least one segment for
// any non-empty sweep), every cubic or quadratic Bézier curve of a chain lod / 2 segments.
unsigned int KcRdSegmentsPerTurn(unsigned int lod);
unsigned int KcRdSegmentsPerCurve(unsigned int lod);

// Appends the flattened figures to out. Null figures and segments are skipped. False (with out
// as it was before the call) when memory runs out or the result would pass 2^31 points.
bool KcRdFlattenFigures(const KcURefPtrVector<KcPlPathFigure>& figures, unsigned int lod,
                        KcRdFlatFigures* out);

// Triangulates the contours runs[0..run_count) over points with the fill rule (see
// KtPlotPathFillRule) through the GLU polygon tessellator, appending three points per
// triangle to triangles. Runs of fewer than three points are ignored. False when the
// tessellator fails (triangles then unchanged).
bool KcRdTriangulate(const KcRdPoint* points, const KcRdRun* runs, size_t run_count,
                     KtPlotPathFillRule rule, std::vector<KcRdPoint>* triangles);

// Triangulates every fill of the flattened figures with the fill rule: under
// KT_PLOT_PATH_FILL_RULE_DEFAULT each figure on its own, otherwise all contours together.
bool KcRdTriangulateFills(const KcRdFlatFigures& flat, KtPlotPathFillRule rule,
                          std::vector<KcRdPoint>* triangles);
