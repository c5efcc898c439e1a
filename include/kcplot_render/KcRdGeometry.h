#pragma once
// Flattened plot geometry: the figures of a representation turned into runs of points at a level
// of detail, and the triangulation of filled areas. Everything is in the representation's own
// coordinates (the core shape's transform and the viewport's world transform are the
// renderer's). Plain values and free functions, no nodes.
#include <cstddef>
#include <cstdint>
#include <utility>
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
//
// How figures are read:
// - A figure without a style is open and filled.
// - The outline of a figure joins its segments in order into one contour: a segment whose
//   first point equals the outline's last point continues from it (the point is not repeated),
//   any other segment is joined to it by a straight line (which a stroke draws when both
//   segments are in the chain). Circles and ellipses are full turns with no ends to join: each
//   is a closed contour (and, when stroked, a closed stroke run) of its own, and the segments
//   after it begin a new contour. Point lists and triangle lists take no part in the outline
//   and do not break a chain; their points follow the figure's outline points.
// - A closed run never repeats its first point at its end (a last point equal to the first is
//   left out of the run's count). A filled figure whose outline has fewer than three points
//   gives no contour (its fill_figure_end entry is still there); a chain without points gives
//   no stroke run.
// - Cubic chains (P0..P3), (P3..P6), ... and quadratic chains (P0, P1, P2), (P2, P3, P4), ...:
//   points after the last complete curve are ignored, as the segments' bounds ignore them.
// - Arcs: both angles are reduced into [0, 2 pi) as the arc's bounds reduce them; the arc runs
//   from the start angle, increasing under POSITIVE_SWEEP (counter-clockwise, y up) and
//   decreasing otherwise, to the end angle; equal reduced angles, and angles that are not
//   finite, give the full ellipse (from angle 0 when the angles are not finite). Circles and
//   ellipses are full turns from angle 0, counter-clockwise for positive radii.
// - Points that are not finite (NaN, infinities) are left out; a triangle with such a vertex is
//   left out whole. Colours come from polylines, point lists and triangle lists with a
//   non-empty colour list; curves carry none, and a point beyond the end of its segment's
//   colour list is opaque black.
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
    // The [begin, end) of each figure's contours among the first run_count fill runs, figures
    // without contours left out; runs after the last figure's end count as one more figure.
    std::vector<std::pair<size_t, size_t>> FillFigureRanges(size_t run_count) const;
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
// triangle to triangles (EVEN_ODD takes GLU's odd winding rule, every other value the
// non-zero rule). Runs of fewer than three points are ignored. False when the
// tessellator fails (triangles then unchanged). Points that are not finite are left out of
// their run (they never reach GLU); slivers (triangles thinner than 1e-12 of their longest
// edge, as GLU leaves where rounding bends a straight edge) are left out of the result.
// Contours that cross each other more than 10,000 times (counted over every pair of edges, or
// estimated from a fixed sample of 65,536 pairs when there are more than a million pairs) are
// not triangulated and give false: GLU's work grows with the crossings, and a hostile document
// could otherwise stall every query for minutes. Drawing does not need the triangles (cairo
// fills the contours), so such a fill still draws; only its triangles are missing.
bool KcRdTriangulate(const KcRdPoint* points, const KcRdRun* runs, size_t run_count,
                     KtPlotPathFillRule rule, std::vector<KcRdPoint>* triangles);

// Triangulates every fill of the flattened figures with the fill rule: under
// KT_PLOT_PATH_FILL_RULE_DEFAULT (and any value that is not a known rule) each figure on its
// own under the non-zero rule, otherwise all contours together. Contours after the last
// figure end are one more figure. False, with triangles unchanged, when any figure fails.
bool KcRdTriangulateFills(const KcRdFlatFigures& flat, KtPlotPathFillRule rule,
                          std::vector<KcRdPoint>* triangles);
