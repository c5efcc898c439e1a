#pragma once
// Stroke outlines: a polyline widened by a stroke's thickness, with its caps, joins, miter limit
// and dash pattern, as small convex polygons that all wind counter-clockwise. Filling them
// together under the non-zero rule gives the stroke's area with no seams (overlaps add, never
// cancel); fanning each polygon gives the stroke's triangles.
//
// What a stroke draws as here:
// - Width: the stroke's consistent thickness. Offset-thickness lists are not drawn by this
//   renderer: a stroke that has one is drawn with its consistent thickness.
// - Named line patterns (KtPlotLinePattern) draw solid; only explicit dash patterns dash.
// - Dash lengths and the dash offset are absolute lengths in the representation's units (not
//   multiples of the width).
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
    // A miter longer than miter_limit * width / 2 from the joint is drawn as a bevel. This ratio
    // of the miter's length to half the width equals 1 / sin(angle / 2) for segments meeting at
    // that interior angle, so it is numerically the same as SVG's stroke-miterlimit (a right
    // angle needs at least sqrt(2)). A limit that is not finite, or is below 1, bevels every
    // miter join.
    double miter_limit = 10.0;
    // Alternating dash and gap lengths (dash first); empty for a solid line. Lengths are
    // absolute. A list of odd length is repeated once to make it even (as in SVG). A list with
    // a negative or non-finite entry, or whose total is not positive and finite, draws solid.
    std::vector<double> dashes;
    // How far into the pattern the run's start lies; a negative offset counts back from the
    // pattern's end. Not finite: 0.
    double dash_offset = 0.0;

    // From a stroke (null: the defaults above).
    // - width: the consistent thickness; one that is not finite and positive gives kHairline.
    // - caps: the four caps as stored; join: miter, bevel or round, any other value miter.
    // - miter_limit: the stroke's limit when it is finite and at least 1. A limit of exactly 0
    //   (what a new stroke has) means "not set": the limit then comes from the stroke's miter
    //   angle, the smallest interior angle that still gets a miter, as 1 / sin(angle / 2)
    //   (the default angle of about 10 degrees gives about 11.47); an angle outside (0, pi] or
    //   not finite gives kDefaultMiterLimit. Any other limit (negative, below 1, not finite)
    //   gives 0, which bevels every miter join.
    // - dashes: the stroke's (dash, gap) pairs, widened to double, when its line pattern is 0
    //   and the list is usable as described above; otherwise empty (solid).
    // - dash_offset: the stroke's dash offset (0 when not finite).
    static KcRdStrokeParams From(const KcPlStroke* stroke);
    // The width a stroke of zero or undefined thickness is drawn with.
    static constexpr double kHairline = 0.25;
    // The miter limit of a stroke that sets neither a limit nor a usable miter angle.
    static constexpr double kDefaultMiterLimit = 10.0;
};

// Convex polygons, counter-clockwise, as runs over points (every run closed).
struct KcRdPolygons {
    std::vector<KcRdPoint> points;
    std::vector<KcRdRun> runs;

    void Clear();
    // Triangles of all polygons, each fanned from its first point: count - 2 per run of at
    // least three points (runs reaching past the points are skipped by both).
    size_t GetNumTriangles() const;
    // Appends three points per triangle. Null: nothing.
    void AppendTriangles(std::vector<KcRdPoint>* triangles) const;
};

// Splits the run into its dashes (open polylines) by the dash pattern; a solid stroke gives the
// run itself. Each piece says whether its ends are the run's own ends (for the caps).
//
// The run is walked by arc length, a closed run including its closing edge. Points that are
// not finite are skipped first. A dash of zero length gives a piece of one point (a dot where
// the caps are round or square). A dash that begins exactly at the end of an open run is
// dropped, as its zero-length remnant would draw a cap there. On a closed run every dash end is
// a dash end (run_start and run_end are false); a dash that covers the closing vertex is one
// piece running through it, placed last; a dash covering the whole closed run gives the run
// itself, closed. When the run's length over the pattern's period would give more than
// kMaxDashPieces pieces (or is not finite), the run is drawn solid.
//
// pieces is replaced (the storage of pieces already there is reused). False when memory runs
// out (pieces then empty), or for null pieces.
struct KcRdDashPiece {
    std::vector<KcRdPoint> points;
    bool closed;     // a solid closed run stays closed
    bool run_start;  // begins where the run begins: start cap, else dash start cap
    bool run_end;    // ends where the run ends: end cap, else dash end cap
};
bool KcRdSplitDashes(const KcRdPoint* points, size_t count, bool closed,
                     const KcRdStrokeParams& params, std::vector<KcRdDashPiece>* pieces);
// A million dashes a run: finer patterns are drawn solid, so that a document cannot make one run
// take gigabytes.
constexpr double kMaxDashPieces = 1e6;

// Appends the outline polygons of the run stroked with params; lod sets how round caps and
// joins are flattened (KcRdSegmentsPerTurn). Zero-length pieces draw only their caps, around
// the point along the run's direction there (+x for a run of one point): round caps a disc,
// square caps a square of the width, triangle caps a diamond, flat caps nothing; so a run of
// one point draws nothing unless its caps are round, square or triangular. A closed piece of
// one point draws nothing.
//
// Polygons: one quad per edge of non-zero length; at each vertex between two edges the join on
// the outer side (miter: the quad up to the miter point, or a bevel beyond the limit; bevel: a
// triangle; round: a fan), plus the bevel triangle on the inner side where the two edges are
// too short to cover it themselves; caps at piece ends (square: a box half the width deep;
// round: a half disc; triangle: a point half the width beyond the end). Closed pieces join at
// the closing vertex and have no caps. A hairpin (a reversal) is taken as a left turn, so its
// round join is a half disc ahead of the joint. A miter or bevel join whose edges lie within a
// sine of 1e-6 of straight on or of a reversal adds nothing (its polygons would be slivers a
// millionth of the width across, whose area is rounding). Points that are not finite are skipped; a
// polygon with a coordinate that is not finite, or with no area, is not emitted. A width that
// is not finite and positive is drawn as KcRdStrokeParams::kHairline.
//
// False, with out as it was before the call, when memory runs out, when the polygons would
// pass 2^31 points, or for null out.
bool KcRdStrokeRun(const KcRdPoint* points, size_t count, bool closed,
                   const KcRdStrokeParams& params, unsigned int lod, KcRdPolygons* out);

// What KcRdStrokeRun would append, added up without storing it: the fan triangles of the
// polygons, their points, and the bounds of those points. Summing several runs into one
// summary sees the same limits as appending them to one KcRdPolygons.
struct KcRdStrokeSummary {
    size_t triangles = 0;
    size_t points = 0;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0; // valid when points > 0
};

// The same polygons as KcRdStrokeRun, summed into summary instead of stored, exactly: the
// triangles and points, and the bounds of those points to the bit. Most joins are counted from
// their edge vectors without being built; round joins, and runs with points near but not equal
// to the one before, edges or widths below a ten-millionth of the coordinates, coordinates
// beyond 1e40, or widths and coordinates all below 1e-30, are built (by the same code as
// KcRdStrokeRun) and summed. False, with summary as
// it was, when KcRdStrokeRun would fail.
bool KcRdSummariseStrokeRun(const KcRdPoint* points, size_t count, bool closed,
                            const KcRdStrokeParams& params, unsigned int lod,
                            KcRdStrokeSummary* summary);

// The kernels KcRdSummariseStrokeRun counts joins with: PORTABLE (plain C++), VECTOR (four
// vertices at a time in compiler vector types; GCC and Clang builds) and AVX2 (the same code for
// x86 processors that have AVX2). All give the same summaries; AUTO, the default, takes the
// fastest this build and processor run. For tests and benchmarks: false, with the choice
// unchanged, for a kernel this build or processor lacks. Process-wide; not for use while
// another thread summarises strokes.
enum class KcRdJoinKernel { AUTO, PORTABLE, VECTOR, AVX2 };
bool KcRdSelectJoinKernel(KcRdJoinKernel kernel);

// What KcRdSummariseStrokeRunOfFloats did with a run.
enum class KcRdSummed {
    SUMMED,      // added to the summary
    FAILED,      // KcRdSummariseStrokeRun would fail on the widened points; summary as it was
    NOT_COUNTED, // summary as it was: widen the points and call KcRdSummariseStrokeRun
};

// The run of count single-precision points xy (x0, y0, x1, y1, ...), as a polyline segment
// holds them, summed as KcRdSummariseStrokeRun sums the same points widened to double, when
// that can be done without widening them into a buffer: solid strokes with miter or bevel joins
// over at least two points, all finite and each either equal to the one before or well apart
// from it. Null xy: NOT_COUNTED.
KcRdSummed KcRdSummariseStrokeRunOfFloats(const float* xy, size_t count, bool closed,
                                          const KcRdStrokeParams& params, unsigned int lod,
                                          KcRdStrokeSummary* summary);
