/*
 * Tests the code that turns a run of points and stroke parameters into filled convex polygons, the
 * code that cuts a run into dashes, and the summary that counts triangles, points and bounds
 * without storing them. Expected results come mostly from geometry worked out by hand: areas by
 * the shoelace formula, areas of unions sampled on a grid, distances from the run, and exact dash
 * end points. Helpers build the parameters and stroke a run, and the tests then measure the
 * polygons that come back. The summary tests compare two routes over the same input, storing and
 * summing against summarising directly, once for each join kernel that can be selected. That
 * kernel choice outlasts a call, so a guard object puts it back to automatic when a test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KcPlTestUtil.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot_render/KcRdStroker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// NaN and infinity serve as bad inputs; infinity is also the starting value of the minimum and
// maximum searches below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

typedef std::vector<KcRdPoint> Points;

// Shoelace sum over k points, with the modulo closing the polygon from the last point back to the
// first. Counter-clockwise order gives a positive result: the unit square gives 2. Callers halve
// it for an area, or use the sign alone.
double TwiceArea(const KcRdPoint* q, size_t k)
{
    double a = 0;
    for (size_t i = 0; i < k; ++i) {
        const KcRdPoint& p = q[i];
        const KcRdPoint& r = q[(i + 1) % k];
        a += p.x * r.y - r.x * p.y;
    }
    return a;
}

// Adds the polygons one by one, so a patch covered by two of them counts twice. It equals the
// drawn area only where the pieces do not overlap; tests with joins use UnionArea instead.
double TotalArea(const KcRdPolygons& polygons)
{
    double a = 0;
    for (const KcRdRun& run : polygons.runs)
        a += TwiceArea(polygons.points.data() + run.first, run.count) / 2;
    return a;
}

// Why the polygon is not a finite, convex, counter-clockwise polygon; empty when it is.
std::string ShapeFault(const KcRdPolygons& polygons, const KcRdRun& run)
{
    // This has to come first, since everything below reads count points starting at first. The sum
    // is taken in size_t so that two large 32-bit values do not wrap to a small one.
    if (run.count < 3 || size_t(run.first) + run.count > polygons.points.size())
        return "bad run";
    const KcRdPoint* q = polygons.points.data() + run.first;
    double scale = 0;
    for (uint32_t i = 0; i < run.count; ++i) {
        if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y))
            return "non-finite point";
        // The largest extent along an axis, measured from the first point. Cross products grow
        // with its square, so the convexity tolerance below does too.
        scale = std::max({scale, std::fabs(q[i].x - q[0].x), std::fabs(q[i].y - q[0].y)});
    }
    // Written as a negated comparison so that a NaN area, as overflowing coordinates can give, is
    // reported as well.
    if (!(TwiceArea(q, run.count) > 0))
        return "not counter-clockwise";
    // Takes three consecutive points at a time. Step i judges the corner at point i + 1, which is
    // the number put in the message.
    for (uint32_t i = 0; i < run.count; ++i) {
        const KcRdPoint& a = q[i];
        const KcRdPoint& b = q[(i + 1) % run.count];
        const KcRdPoint& c = q[(i + 2) % run.count];
        const double turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        // Collinear points and right turns of rounding size pass: a polygon of extent 5 may have a
        // cross product down to -2.5e-8.
        if (turn < -1e-9 * scale * scale)
            return "not convex at point " + std::to_string((i + 1) % run.count);
    }
    return std::string();
}

// Works for convex, counter-clockwise polygons only: the point must not lie to the right of any
// edge. A point exactly on an edge counts as inside, since only a negative cross product rejects
// it.
bool Inside(const KcRdPoint* q, size_t k, double x, double y)
{
    for (size_t i = 0; i < k; ++i) {
        const KcRdPoint& a = q[i];
        const KcRdPoint& b = q[(i + 1) % k];
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0)
            return false;
    }
    return true;
}

// The area of the union of the (convex, counter-clockwise) polygons, sampled on a grid of
// cells of the size given.
double UnionArea(const KcRdPolygons& polygons, double cell)
{
    // Bounds start inside out, so the first point sets all four.
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const KcRdPoint& p : polygons.points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // Without points the bounds are still infinite, and converting a size made from them to an
    // integer below would be undefined.
    if (polygons.points.empty())
        return 0;
    // Off the round numbers the shapes' edges lie on.
    x0 -= 0.37 * cell;
    y0 -= 0.29 * cell;
    // One extra cell makes up for the truncation and one more is spare. An outline 5 across with
    // cells of 0.004 gives 1250.37, hence 1252 columns.
    const size_t nx = static_cast<size_t>((x1 - x0) / cell) + 2;
    const size_t ny = static_cast<size_t>((y1 - y0) / cell) + 2;
    // One flag per cell, row by row. A cell is set once however many polygons cover it, which is
    // what makes the result a union.
    std::vector<unsigned char> covered(nx * ny, 0);
    for (const KcRdRun& run : polygons.runs) {
        const KcRdPoint* q = polygons.points.data() + run.first;
        // The polygon's own bounds keep the search to the cells it can touch; testing the whole
        // grid for every polygon would be far slower.
        double bx0 = kInf, by0 = kInf, bx1 = -kInf, by1 = -kInf;
        for (uint32_t i = 0; i < run.count; ++i) {
            bx0 = std::min(bx0, q[i].x);
            by0 = std::min(by0, q[i].y);
            bx1 = std::max(bx1, q[i].x);
            by1 = std::max(by1, q[i].y);
        }
        // Cannot be negative, because the polygon's points are among those that set x0 and y0.
        const size_t i0 = static_cast<size_t>((bx0 - x0) / cell);
        // One cell further than the truncated index, so the far edge is not missed, but held
        // within the grid.
        const size_t i1 = std::min(nx - 1, static_cast<size_t>((bx1 - x0) / cell) + 1);
        const size_t j0 = static_cast<size_t>((by0 - y0) / cell);
        const size_t j1 = std::min(ny - 1, static_cast<size_t>((by1 - y0) / cell) + 1);
        // A cell counts as covered when its centre is inside. Cells already set skip the edge
        // tests.
        for (size_t j = j0; j <= j1; ++j)
            for (size_t i = i0; i <= i1; ++i)
                if (!covered[j * nx + i] &&
                    Inside(q, run.count, x0 + (i + 0.5) * cell, y0 + (j + 0.5) * cell))
                    covered[j * nx + i] = 1;
    }
    size_t n = 0;
    for (unsigned char c : covered)
        n += c;
    // Cells cut by the outline count fully or not at all, so the result is approximate. Callers
    // choose a tolerance to suit, such as 0.01 with cells of 0.004.
    return static_cast<double>(n) * cell * cell;
}

// Gives all four caps the same style. Miter limit, dashes and dash offset keep the defaults of the
// struct; tests that need others set them on the result.
KcRdStrokeParams Params(double width, KtPlotStrokeJoin join, KtPlotStrokeCap cap)
{
    KcRdStrokeParams params;
    params.width = width;
    params.join = join;
    params.start_cap = params.end_cap = params.dash_start_cap = params.dash_end_cap = cap;
    return params;
}

// Strokes into a new set of polygons. The check is EXPECT and not ASSERT because gtest's ASSERT
// macros return without a value and so need a void function; on failure the test goes on with
// whatever was produced.
KcRdPolygons Stroke(const Points& points, bool closed, const KcRdStrokeParams& params,
                    unsigned int lod = 64)
{
    KcRdPolygons polygons;
    EXPECT_TRUE(KcRdStrokeRun(points.data(), points.size(), closed, params, lod, &polygons));
    return polygons;
}

// A closed run has one more edge, from its last point back to its first, without that point being
// repeated in the list.
struct NamedRun {
    const char* name;
    Points points;
    bool closed;
};

std::vector<NamedRun> ShapeRuns()
{
    // 24 points on a circle of radius 0.3, about 0.078 apart. Stroked with width 1, the edges are
    // far shorter than the width and the half width exceeds the radius, so neighbouring quads
    // overlap heavily.
    Points small_circle;
    for (int i = 0; i < 24; ++i)
        small_circle.push_back({0.3 * std::cos(i * kPi / 12), 0.3 * std::sin(i * kPi / 12)});
    // Mostly shapes that strain a stroker: exact and near reversals, repeated points, a closed run
    // that goes out and back over the same edge. The single point matters to the tests below,
    // being the one entry without an edge.
    return {
        {"straight", {{0, 0}, {10, 0}}, false},
        {"right angle", {{0, 0}, {4, 0}, {4, 4}}, false},
        {"right turns", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, false},
        {"hairpin", {{0, 0}, {5, 0}, {0, 0}}, false},
        {"near hairpin", {{0, 0}, {5, 0}, {0, 0.2}}, false},
        {"closed square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
        {"zig-zag", {{0, 0}, {1, 3}, {2, 0}, {3, 3}, {4, 0}}, false},
        {"short edges", small_circle, true},
        {"repeated points", {{0, 0}, {0, 0}, {3, 0}, {3, 0}, {3, 2}, {3, 2}}, false},
        {"closed two points", {{0, 0}, {3, 1}}, true},
        {"one point", {{1, 1}}, false},
    };
}

const KtPlotStrokeJoin kJoins[] = {KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_JOIN_BEVEL,
                                   KT_PLOT_STROKE_JOIN_ROUND};
const KtPlotStrokeCap kCaps[] = {KT_PLOT_STROKE_CAP_FLAT, KT_PLOT_STROKE_CAP_SQUARE,
                                 KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_CAP_TRIANGLE};

// Tries each shape with each join and cap, solid and dashed, at a coarse and a fine level of
// detail, and checks every polygon on its own. Whether the polygons together cover the right area
// is left to the other tests.
TEST(KcRdStrokeShape, EveryPolygonIsConvexAndCounterClockwise)
{
    for (const NamedRun& run : ShapeRuns())
        for (KtPlotStrokeJoin join : kJoins)
            for (KtPlotStrokeCap cap : kCaps)
                for (int dashed = 0; dashed < 2; ++dashed) {
                    KcRdStrokeParams params = Params(1.0, join, cap);
                    // Dash 0.7, gap 0.4, dash 0, gap 0.5: the zero-length dash brings dots into
                    // the mix.
                    if (dashed)
                        params.dashes = {0.7, 0.4, 0, 0.5};
                    for (unsigned int lod : {8u, 64u}) {
                        const KcRdPolygons polygons = Stroke(run.points, run.closed, params, lod);
                        SCOPED_TRACE(std::string(run.name) + " join " + std::to_string(join) +
                                     " cap " + std::to_string(cap) + " dashed " +
                                     std::to_string(dashed) + " lod " + std::to_string(lod));
                        // A single point with flat caps has no length and no cap area. Every other
                        // combination must give at least one polygon, so an empty result cannot
                        // slip through the loop below.
                        const bool draws_nothing =
                            run.points.size() == 1 && cap == KT_PLOT_STROKE_CAP_FLAT;
                        EXPECT_EQ(polygons.runs.empty(), draws_nothing);
                        for (const KcRdRun& r : polygons.runs) {
                            // The stroker's output is filled polygons, so even an open input run
                            // gives closed runs here.
                            EXPECT_TRUE(r.closed);
                            EXPECT_EQ(ShapeFault(polygons, r), "");
                        }
                    }
                }
}

// With round joins and caps the outline is the set of points within half the width of the
// run, flattened from inside: sampled points well inside are covered, points outside are not.
TEST(KcRdStrokeShape, RoundStrokeIsTheRunWidened)
{
    for (const NamedRun& run : ShapeRuns()) {
        SCOPED_TRACE(run.name);
        const double h = 0.5;
        const KcRdPolygons polygons =
            Stroke(run.points, run.closed, Params(2 * h, KT_PLOT_STROKE_JOIN_ROUND,
                                                  KT_PLOT_STROKE_CAP_ROUND));
        // The sampled box reaches 1 beyond the points, twice the half width, so that there are
        // samples outside the stroke too.
        double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
        for (const KcRdPoint& p : run.points) {
            x0 = std::min(x0, p.x - 1);
            y0 = std::min(y0, p.y - 1);
            x1 = std::max(x1, p.x + 1);
            y1 = std::max(y1, p.y + 1);
        }
        const size_t n = run.points.size();
        // A single open point has no edges; the distance to the point alone then decides.
        const size_t edges = run.closed ? n : n - 1;
        // Counted and checked once per run, as 151 by 151 samples could otherwise report thousands
        // of failures for one bad stroke.
        int faults = 0;
        for (int j = 0; j <= 150; ++j)
            for (int i = 0; i <= 150; ++i) {
                // The fractions added to i and j keep the samples strictly inside the box, from
                // 0.31/151 to 150.31/151 of its width.
                const double x = x0 + (x1 - x0) * (i + 0.31) / 151;
                const double y = y0 + (y1 - y0) * (j + 0.47) / 151;
                // Starting from the first point gives runs without edges a distance as well.
                double dist = std::hypot(x - run.points[0].x, y - run.points[0].y);
                for (size_t e = 0; e < edges; ++e) {
                    const KcRdPoint& a = run.points[e];
                    const KcRdPoint& b = run.points[(e + 1) % n];
                    const double dx = b.x - a.x, dy = b.y - a.y;
                    const double l2 = dx * dx + dy * dy;
                    // Where along the edge the nearest point lies, 0 at a and 1 at b. A repeated
                    // point makes an edge of zero length, which would divide by zero, so the
                    // distance to a is taken.
                    double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
                    // Held to the edge itself. Beyond its ends the nearest point is an end point,
                    // which is what makes the widened run round there.
                    t = std::min(1.0, std::max(0.0, t));
                    dist = std::min(dist, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
                }
                bool covered = false;
                for (const KcRdRun& r : polygons.runs)
                    covered = covered || Inside(polygons.points.data() + r.first, r.count, x, y);
                // Samples between 0.4975 and 0.50005 from the run are not judged: flattened arcs
                // cut slightly inside the true circle, and rounding may fall either way at the
                // rim.
                if ((dist < h * 0.995 && !covered) || (dist > h * 1.0001 && covered))
                    ++faults;
            }
        EXPECT_EQ(faults, 0);
    }
}

// Body and caps only touch, so the plain sum of polygon areas is exact up to rounding.
TEST(KcRdStrokeArea, StraightSegmentWithCaps)
{
    const double length = 6, w = 1.5;
    struct Case {
        KtPlotStrokeCap cap;
        double per_end;
    };
    // A square cap is w by w/2 and a triangle has base w and height w/2. With w = 1.5 and a body
    // of 9, the totals are 9 for flat, 11.25 for square and 10.125 for triangle.
    const Case cases[] = {{KT_PLOT_STROKE_CAP_FLAT, 0},
                          {KT_PLOT_STROKE_CAP_SQUARE, w * w / 2},
                          {KT_PLOT_STROKE_CAP_TRIANGLE, w * w / 4}};
    // Along an axis and along a diagonal, whose outline is the same rotated.
    const Points runs[] = {{{1, 2}, {1 + length, 2}},
                           {{0, 0}, {length / std::sqrt(2.0), length / std::sqrt(2.0)}}};
    for (const Case& c : cases)
        for (const Points& run : runs) {
            SCOPED_TRACE(c.cap);
            const KcRdPolygons polygons =
                Stroke(run, false, Params(w, KT_PLOT_STROKE_JOIN_MITER, c.cap));
            EXPECT_NEAR(TotalArea(polygons), length * w + 2 * c.per_end, 1e-9);
        }
}

// The arc's points lie on the circle, so the polygon is smaller than the half disc and the
// shortfall must shrink as the level of detail rises.
TEST(KcRdStrokeArea, RoundCapsApproachHalfDiscs)
{
    const double length = 4, w = 2;
    const double half_disc = kPi * w * w / 8;
    // Infinite, so that the first level passes the comparison with its predecessor.
    double previous_error = kInf;
    for (unsigned int lod : {8u, 32u, 64u}) {
        SCOPED_TRACE(lod);
        const KcRdPolygons polygons =
            Stroke({{0, 0}, {length, 0}}, false,
                   Params(w, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_ROUND), lod);
        // The body is 4 by 2; what remains is split between the two equal caps.
        const double per_end = (TotalArea(polygons) - length * w) / 2;
        const double error = half_disc - per_end;
        EXPECT_GT(error, 0); // flattened from inside
        EXPECT_LT(error, previous_error);
        previous_error = error;
    }
    // Holds the error of the last level, 64: at most 0.5 % of 1.5708, or about 0.00785.
    EXPECT_LT(previous_error, 0.005 * half_disc);
}

// An L of two edges 4 long, width 1: the two quads alone cover 8 - 1/4.
TEST(KcRdStrokeArea, RightAngleJoins)
{
    const double h = 0.5;
    // Two quads of area 4 share a square of side h on the inner side of the corner, which leaves
    // 7.75.
    const double quads = 8 - h * h;
    struct Case {
        KtPlotStrokeJoin join;
        double miter_limit;
        double area;
    };
    // A right angle has a miter ratio of 1/sin(45 degrees), about 1.414, so 1.41 falls just short
    // of it. The totals are 8 for miter, 7.875 for bevel and about 7.946 for round, all further
    // apart than the 0.01 allowed below.
    const Case cases[] = {
        {KT_PLOT_STROKE_JOIN_MITER, 10, quads + h * h},       // the outer corner square
        {KT_PLOT_STROKE_JOIN_MITER, 1.5, quads + h * h},      // sqrt(2) is within 1.5
        {KT_PLOT_STROKE_JOIN_MITER, 1.41, quads + h * h / 2}, // beyond: bevel
        {KT_PLOT_STROKE_JOIN_MITER, 0.5, quads + h * h / 2},  // below 1: always bevel
        {KT_PLOT_STROKE_JOIN_MITER, kNaN, quads + h * h / 2},
        {KT_PLOT_STROKE_JOIN_MITER, kInf, quads + h * h / 2},
        {KT_PLOT_STROKE_JOIN_BEVEL, 10, quads + h * h / 2},
        {KT_PLOT_STROKE_JOIN_ROUND, 10, quads + kPi * h * h / 4},
        {static_cast<KtPlotStrokeJoin>(77), 10, quads + h * h}, // unknown: miter
    };
    // The same corner turned left and turned right: the outer side changes, and the area must not.
    const Points left = {{0, 0}, {4, 0}, {4, 4}};
    const Points right = {{0, 0}, {4, 0}, {4, -4}};
    for (const Case& c : cases)
        for (const Points* run : {&left, &right}) {
            SCOPED_TRACE(std::to_string(c.join) + " limit " + std::to_string(c.miter_limit));
            KcRdStrokeParams params = Params(2 * h, c.join, KT_PLOT_STROKE_CAP_FLAT);
            params.miter_limit = c.miter_limit;
            EXPECT_NEAR(UnionArea(Stroke(*run, false, params), 0.004), c.area, 0.01);
        }
}

// Edges shorter than the width leave the inner corner open between their quads: the inner
// bevel closes it. An L of edges 0.2 long, width 1: quads 0.36, outer bevel 0.125, and 0.005
// of the inner bevel outside both quads.
TEST(KcRdStrokeArea, ShortEdgesCloseTheInnerCorner)
{
    // Quad one spans x 0 to 0.2 and quad two y 0 to 0.2, each of area 0.2 and sharing 0.04, hence
    // 0.36. The inner bevel has corners (0.2, 0), (0.2, 0.5) and (-0.3, 0); only the small
    // triangle left of x = 0 and above y = 0.2, with legs of 0.1, lies outside both quads.
    const Points left = {{0, 0}, {0.2, 0}, {0.2, 0.2}};
    const Points right = {{0, 0}, {0.2, 0}, {0.2, -0.2}};
    for (const Points* run : {&left, &right}) {
        const KcRdPolygons polygons =
            Stroke(*run, false, Params(1, KT_PLOT_STROKE_JOIN_BEVEL, KT_PLOT_STROKE_CAP_FLAT));
        // The tolerance of 0.001 is well below the 0.005 being looked for, so an open inner corner
        // would fail. That is why the cells are finer here than in the other tests.
        EXPECT_NEAR(UnionArea(polygons, 0.001), 0.36 + 0.125 + 0.005, 0.001);
    }
}

// Uses how far the outline reaches in x to tell a miter from a bevel, since the tip of the spike
// is the rightmost point.
TEST(KcRdStrokeArea, SharpJoinBeyondTheLimitIsBevelled)
{
    // The edges meet at about 5.7 degrees: the miter reaches about 20 half widths.
    const Points run = {{0, 0}, {10, 0}, {0, 1}};
    for (double limit : {10.0, 30.0}) {
        KcRdStrokeParams params = Params(1, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT);
        params.miter_limit = limit;
        const KcRdPolygons polygons = Stroke(run, false, params);
        double max_x = -kInf;
        for (const KcRdPoint& p : polygons.points)
            max_x = std::max(max_x, p.x);
        // With limit 10 the corner is cut, and the second edge's quad reaches only about 10.05.
        // With limit 30 the tip is the vertex plus the half width times (n1 + n2) / (1 + n1.n2),
        // where n1 = (0, -1) and n2 = (1, 10)/sqrt(101) are the outer normals; its x comes to
        // about 20.02.
        if (limit < 20)
            EXPECT_LT(max_x, 10.6);
        else
            EXPECT_NEAR(max_x, 10 + 0.5 / std::sqrt(101.0) / (1 - 10 / std::sqrt(101.0)), 1e-9);
    }
}

// A closed square of side 4, width 1: the frame between the squares of sides 5 and 3 when
// mitred, with no caps whatever the caps say.
TEST(KcRdStrokeArea, ClosedSquareJoinsAtEveryCorner)
{
    const double h = 0.5;
    struct Case {
        KtPlotStrokeJoin join;
        double area;
    };
    // The mitred frame is 25 - 9 = 16. Bevels take a triangle of 0.125 off each corner, giving
    // 15.5; round joins take off 0.0537 each, giving about 15.785.
    const Case cases[] = {{KT_PLOT_STROKE_JOIN_MITER, 16},
                          {KT_PLOT_STROKE_JOIN_BEVEL, 16 - 4 * h * h / 2},
                          {KT_PLOT_STROKE_JOIN_ROUND, 16 - 4 * (h * h - kPi * h * h / 4)}};
    const Points square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // Repeats the first point at the end although the run is closed. The closing edge then has
    // zero length and must not change the area.
    const Points repeated = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    for (const Case& c : cases)
        for (KtPlotStrokeCap cap : kCaps)
            for (const Points* run : {&square, &repeated}) {
                SCOPED_TRACE(std::to_string(c.join) + " cap " + std::to_string(cap));
                EXPECT_NEAR(UnionArea(Stroke(*run, true, Params(2 * h, c.join, cap)), 0.004),
                            c.area, 0.015);
            }
}

// The start and end of an expected piece, as distances along the run. Equal values stand for a
// zero-length dash, a piece of a single point.
struct Interval {
    double s0;
    double s1;
};

struct DashCase {
    std::vector<double> dashes;
    double offset;
    double length;
    std::vector<Interval> pieces;
};

// Along the x axis with a vertex at 45 % of the length, which the pieces crossing it keep.
TEST(KcRdStrokeDashes, SplitsByArcLength)
{
    // The offset says where in the pattern the run starts, modulo the period of 3 for (2, 1).
    // Offset 31 acts as 1, leaving 1 of the first dash; -1 acts as 2, the start of the gap; 2.5 is
    // halfway through the gap, so the first dash begins at 0.5.
    const DashCase cases[] = {
        {{2, 1}, 0, 10, {{0, 2}, {3, 5}, {6, 8}, {9, 10}}},
        {{2, 1}, 1, 10, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
        {{2, 1}, 31, 10, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
        {{2, 1}, 2.5, 10, {{0.5, 2.5}, {3.5, 5.5}, {6.5, 8.5}, {9.5, 10}}},
        {{2, 1}, -1, 10, {{1, 3}, {4, 6}, {7, 9}}},
        {{2, 1}, 2, 10, {{1, 3}, {4, 6}, {7, 9}}},
        // The next dash would begin exactly at the end: nothing of it is drawn.
        {{2, 1}, 0, 9, {{0, 2}, {3, 5}, {6, 8}}},
        // An odd list repeats: (1, 1).
        {{1}, 0, 4, {{0, 1}, {2, 3}}},
        {{1, 0.5, 0.5, 1}, 0, 6, {{0, 1}, {1.5, 2}, {3, 4}, {4.5, 5}}},
        // Zero-length gaps split without leaving space.
        {{2, 0}, 0, 5, {{0, 2}, {2, 4}, {4, 5}}},
        // Zero-length dashes are one-point pieces, at both ends too.
        {{0, 1}, 0, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    };
    for (const DashCase& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        KcRdStrokeParams params;
        params.dashes = c.dashes;
        params.dash_offset = c.offset;
        // At length 10 the vertex is at 4.5. It falls inside some pieces, such as [3, 5], and in a
        // gap for others, so both cases are met.
        const double vertex = 0.45 * c.length;
        const Points run = {{0, 0}, {vertex, 0}, {c.length, 0}};
        std::vector<KcRdDashPiece> pieces(7); // replaced, not appended to
        ASSERT_TRUE(KcRdSplitDashes(run.data(), run.size(), false, params, &pieces));
        // Fatal on a mismatch, because the loop below indexes the expected pieces by the actual
        // count.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            const KcRdDashPiece& piece = pieces[i];
            const Interval& want = c.pieces[i];
            ASSERT_FALSE(piece.points.empty());
            EXPECT_FALSE(piece.closed);
            EXPECT_NEAR(piece.points.front().x, want.s0, 1e-12);
            EXPECT_NEAR(piece.points.back().x, want.s1, 1e-12);
            // A piece that contains the vertex keeps it as a middle point, so [3, 5] at length 10
            // has three points where [0, 2] has two. A vertex exactly at an end would not add one.
            const bool crosses = want.s0 < vertex && vertex < want.s1;
            EXPECT_EQ(piece.points.size(), want.s0 == want.s1 ? 1u : crosses ? 3u : 2u);
            for (const KcRdPoint& p : piece.points)
                EXPECT_EQ(p.y, 0);
            // These flags mark the pieces that touch the ends of the run, which is where the run's
            // own caps go instead of dash caps. A dot at 0 has the first flag but not the second.
            EXPECT_EQ(piece.run_start, want.s0 == 0);
            EXPECT_EQ(piece.run_end, want.s1 == c.length);
        }
    }
}

// A closed square of side 2 (perimeter 8), from (0, 0) counter-clockwise.
TEST(KcRdStrokeDashes, ClosedRunContinuesAcrossItsClosingEdge)
{
    const Points square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // The closed flag is the same for all pieces of a case; only a dash that swallows the whole
    // run stays closed.
    struct Case {
        std::vector<double> dashes;
        double offset;
        std::vector<Points> pieces;
        bool closed;
    };
    // Positions count 0 to 2 along the bottom, to 4 up the right side, to 6 along the top and to 8
    // down the left. Pattern (3, 2) gives dashes [0, 3] and [5, 8]; as 8 and 0 are the same vertex
    // they form one piece, from (1, 2) round to (2, 1).
    const Case cases[] = {
        // The dash from 5 runs on through the closing vertex to 3.
        {{3, 2}, 0, {{{1, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 1}}}, false},
        // The last gap ends at the closing vertex: no dash begins there.
        {{1, 1},
         0,
         {{{0, 0}, {1, 0}}, {{2, 0}, {2, 1}}, {{2, 2}, {1, 2}}, {{0, 2}, {0, 1}}},
         false},
        // The dashes at both ends of the walk are one.
        {{1, 1},
         0.5,
         {{{1.5, 0}, {2, 0}, {2, 0.5}},
          {{2, 1.5}, {2, 2}, {1.5, 2}},
          {{0.5, 2}, {0, 2}, {0, 1.5}},
          {{0, 0.5}, {0, 0}, {0.5, 0}}},
         false},
        // One dash longer than the run: the run itself, closed.
        {{20, 1}, 0, {square}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        KcRdStrokeParams params;
        params.dashes = c.dashes;
        params.dash_offset = c.offset;
        std::vector<KcRdDashPiece> pieces;
        ASSERT_TRUE(KcRdSplitDashes(square.data(), square.size(), true, params, &pieces));
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pieces[i].closed, c.closed);
            // A closed run has no ends, so pieces cut from it must not claim the run's caps.
            EXPECT_FALSE(pieces[i].run_start);
            EXPECT_FALSE(pieces[i].run_end);
            ASSERT_EQ(pieces[i].points.size(), c.pieces[i].size());
            for (size_t k = 0; k < c.pieces[i].size(); ++k) {
                EXPECT_NEAR(pieces[i].points[k].x, c.pieces[i][k].x, 1e-12);
                EXPECT_NEAR(pieces[i].points[k].y, c.pieces[i][k].y, 1e-12);
            }
        }
    }
}

// Edges 0.1 long, whose sums do not come out exact: dashes that end on vertices end there,
// leaving no sliver of an edge (whose direction would be noise) at either side.
TEST(KcRdStrokeDashes, DashEndsOnVerticesStayThere)
{
    // 20 edges of 0.1, with the heading changing by 2.1 radians each time, so consecutive edges
    // never line up.
    Points run = {{0.1, 0.3}};
    for (int i = 0; i < 20; ++i) {
        const double a = 0.7 + i * 2.1;
        run.push_back({run.back().x + 0.1 * std::cos(a), run.back().y + 0.1 * std::sin(a)});
    }
    KcRdStrokeParams params;
    // The period of 0.5 is five edges: three drawn and two skipped. Twenty edges therefore give
    // four pieces of four points, piece i starting at point 5 * i.
    params.dashes = {0.3, 0.2};
    std::vector<KcRdDashPiece> pieces;
    ASSERT_TRUE(KcRdSplitDashes(run.data(), run.size(), false, params, &pieces));
    ASSERT_EQ(pieces.size(), 4u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(pieces[i].points.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // Exact equality is meant: the ends must be the run's own vertices, not points
            // computed close to them.
            EXPECT_EQ(pieces[i].points[k].x, run[5 * i + k].x);
            EXPECT_EQ(pieces[i].points[k].y, run[5 * i + k].y);
        }
    }
}

TEST(KcRdStrokeDashes, UnusablePatternsDrawSolid)
{
    // In order: no pattern, a period of zero, a negative length, two with a value that is not
    // finite, and a negative length hidden behind a negative zero. The last two are valid as
    // numbers but make too many pieces: 10001 / 0.008 is about 1.25 million.
    const std::vector<double> patterns[] = {
        {}, {0, 0}, {1, -1}, {kNaN, 1}, {kInf, 1}, {1, 1, -0.0, -2},
        // 5e10 and 1.25 million pieces over this run: too many, so solid.
        {1e-7, 1e-7}, {0.004, 0.004}};
    const Points run = {{0, 0}, {1e4, 0}, {1e4, 1}};
    for (const std::vector<double>& dashes : patterns)
        for (bool closed : {false, true}) {
            SCOPED_TRACE(dashes.size());
            KcRdStrokeParams params;
            params.dashes = dashes;
            std::vector<KcRdDashPiece> pieces;
            ASSERT_TRUE(KcRdSplitDashes(run.data(), run.size(), closed, params, &pieces));
            ASSERT_EQ(pieces.size(), 1u);
            EXPECT_EQ(pieces[0].closed, closed);
            // The undashed piece carries both flags even when the run is closed, unlike the pieces
            // cut by a usable pattern in the test above.
            EXPECT_TRUE(pieces[0].run_start);
            EXPECT_TRUE(pieces[0].run_end);
            ASSERT_EQ(pieces[0].points.size(), run.size());
            // The inner vertex comes through unchanged.
            EXPECT_EQ(pieces[0].points[1].x, 1e4);
        }
}

// Caps of a dashed stroke: the run's own caps where a piece meets the run's ends, the dash
// caps elsewhere.
TEST(KcRdStrokeDashes, PieceEndsTakeTheirCaps)
{
    const double w = 0.8;
    KcRdStrokeParams params = Params(w, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT);
    // The pieces add up to 7 long, so the bodies cover 5.6. Six triangles of 0.16 bring the first
    // total to 6.56; the flat run caps at 0 and 10 add nothing.
    params.dashes = {2, 1};
    params.dash_start_cap = KT_PLOT_STROKE_CAP_TRIANGLE;
    params.dash_end_cap = KT_PLOT_STROKE_CAP_TRIANGLE;
    const Points run = {{0, 0}, {10, 0}};
    // Pieces [0,2] [3,5] [6,8] [9,10]: six dash ends, two run ends.
    EXPECT_NEAR(TotalArea(Stroke(run, false, params)), 7 * w + 6 * w * w / 4, 1e-9);
    // The roles are swapped: now only the run's two ends add area, 0.32 each, for 6.24. Mixing up
    // the two kinds of cap would fail one of the two checks.
    params.start_cap = KT_PLOT_STROKE_CAP_SQUARE;
    params.end_cap = KT_PLOT_STROKE_CAP_SQUARE;
    params.dash_start_cap = KT_PLOT_STROKE_CAP_FLAT;
    params.dash_end_cap = KT_PLOT_STROKE_CAP_FLAT;
    EXPECT_NEAR(TotalArea(Stroke(run, false, params)), 7 * w + 2 * w * w / 2, 1e-9);
}

// Zero-length pieces draw their caps around the point, along the run.
TEST(KcRdStrokeDashes, ZeroLengthPiecesAreDots)
{
    const double w = 0.5;
    struct Case {
        KtPlotStrokeCap cap;
        double dot_area;
    };
    // A dot is two caps back to back: squares make a full w by w square, triangles a diamond of
    // half that, round caps a disc. With w = 0.5 that is 0.25, 0.125 and about 0.196.
    const Case cases[] = {{KT_PLOT_STROKE_CAP_FLAT, 0},
                          {KT_PLOT_STROKE_CAP_SQUARE, w * w},
                          {KT_PLOT_STROKE_CAP_TRIANGLE, w * w / 2},
                          {KT_PLOT_STROKE_CAP_ROUND, kPi * w * w / 4}};
    const double d = 3 / std::sqrt(2.0); // where the last dot lies, in x and in y
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        KcRdStrokeParams params = Params(w, KT_PLOT_STROKE_JOIN_MITER, c.cap);
        params.dashes = {0, 1};
        // Dots at 0, 1, 2 and 3 along a diagonal 3.5 long.
        const KcRdPolygons dots = Stroke({{0, 0}, {d * 3.5 / 3, d * 3.5 / 3}}, false, params);
        // Four dots 1 apart do not overlap at width 0.5, so plain summing works. The tolerance
        // leaves room for the flattened discs.
        EXPECT_NEAR(TotalArea(dots), 4 * c.dot_area, 0.01 * w * w);
        // Area alone would not notice a square that ignored the run's direction, so its extent is
        // checked as well. Axis-aligned squares would reach only w/2 = 0.25 instead of 0.354.
        if (c.cap == KT_PLOT_STROKE_CAP_SQUARE) {
            // Squares turned with the run: a corner lies w/sqrt(2) along the axes.
            double min_x = kInf, max_x = -kInf;
            for (const KcRdPoint& p : dots.points) {
                min_x = std::min(min_x, p.x);
                max_x = std::max(max_x, p.x);
            }
            EXPECT_NEAR(min_x, -w / std::sqrt(2.0), 1e-9);
            EXPECT_NEAR(max_x, d + w / std::sqrt(2.0), 1e-9);
        }
        // A run of one point: one dot, axis-aligned.
        const KcRdPolygons one =
            Stroke({{5, 5}}, false, Params(w, KT_PLOT_STROKE_JOIN_MITER, c.cap));
        EXPECT_NEAR(TotalArea(one), c.dot_area, 0.01 * w * w);
        // Closed, it draws nothing.
        EXPECT_TRUE(Stroke({{5, 5}, {5, 5}}, true, Params(w, KT_PLOT_STROKE_JOIN_MITER, c.cap))
                        .runs.empty());
    }
}

TEST(KcRdStrokeRobustness, NonFiniteAndHugeInputs)
{
    const KcRdStrokeParams params = Params(1, KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_ROUND);
    // Non-finite points are skipped: the outline of the finite ones.
    const KcRdPolygons clean = Stroke({{0, 0}, {4, 0}, {4, 4}}, false, params);
    // Bad points before, between and after the good ones, with either coordinate bad. The results
    // are compared for exact equality, so skipping must leave no trace in the arithmetic.
    const KcRdPolygons dirty =
        Stroke({{kNaN, 0}, {0, 0}, {kNaN, 1}, {4, 0}, {kInf, 0}, {4, -kInf}, {4, 4}}, false,
               params);
    ASSERT_EQ(dirty.points.size(), clean.points.size());
    for (size_t i = 0; i < clean.points.size(); ++i) {
        EXPECT_EQ(dirty.points[i].x, clean.points[i].x);
        EXPECT_EQ(dirty.points[i].y, clean.points[i].y);
    }
    std::vector<KcRdDashPiece> pieces;
    // One finite point is left, and it must come back as one piece with that point, not as no
    // piece at all.
    const Points nan_run = {{kNaN, kNaN}, {1, 1}, {kNaN, 2}};
    ASSERT_TRUE(KcRdSplitDashes(nan_run.data(), nan_run.size(), false, params, &pieces));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].points.size(), 1u);

    // Nothing at all, or nowhere to put it.
    KcRdPolygons none;
    // A null run counts as an empty one whatever its stated length, and drawing nothing is a
    // success. The same goes for a run whose only point is not finite.
    EXPECT_TRUE(KcRdStrokeRun(nullptr, 5, false, params, 32, &none));
    EXPECT_TRUE(KcRdStrokeRun(nan_run.data(), 1, true, params, 32, &none));
    EXPECT_TRUE(none.runs.empty());
    // A missing output is a failure, even though this run has a usable point.
    EXPECT_FALSE(KcRdStrokeRun(nan_run.data(), nan_run.size(), false, params, 32, nullptr));
    EXPECT_FALSE(KcRdSplitDashes(nan_run.data(), nan_run.size(), false, params, nullptr));

    // Coordinates near the limit of doubles: whatever is drawn is finite.
    KcRdStrokeParams huge = params;
    // The offset is NaN as well, so the dash walk has to cope with a bad starting position and
    // huge lengths at once.
    huge.dashes = {1e300, 1e300};
    huge.dash_offset = kNaN;
    for (const KcRdStrokeParams* p : {&params, static_cast<const KcRdStrokeParams*>(&huge)}) {
        // From 1e308 to -1e308 the difference in x overflows to minus infinity, so even the edge
        // vector is not finite although both points are.
        const KcRdPolygons far =
            Stroke({{0, 0}, {1e308, 0}, {-1e308, 1e308}, {1e-300, 0}}, true, *p);
        // Drawing nothing is accepted here; only polygons that do come out have to be well formed.
        for (const KcRdRun& r : far.runs)
            EXPECT_EQ(ShapeFault(far, r), "");
    }

    // Widths that are not positive and finite draw the hairline.
    for (double width : {0.0, -1.0, kNaN, kInf}) {
        KcRdStrokeParams thin = Params(width, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT);
        EXPECT_NEAR(TotalArea(Stroke({{0, 0}, {8, 0}}, false, thin)),
                    8 * KcRdStrokeParams::kHairline, 1e-12);
    }
}

// Two points a unit in the last place apart, as where two flattened curves meet: the edge
// between them has no real direction and must not raise miters at its ends.
TEST(KcRdStrokeRobustness, NearlyCoincidentPointsAreOnePoint)
{
    // One step up is 2^-50 at 5.1 but 2^-54 at 0.3, so the tiny edge slopes by 1 in 16 against its
    // level neighbours. Taken seriously, it would make two visible turns.
    const double x = 5.1, y = 0.3;
    const Points run = {{0.1, y},
                        {x, y},
                        {std::nextafter(x, 10.0), std::nextafter(y, 1.0)},
                        {10.1, y}};
    const KcRdStrokeParams params = Params(1, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT);
    // From 0.1 to 10.1 at width 1 is exactly 10; any join added in the middle would raise the sum.
    EXPECT_NEAR(TotalArea(Stroke(run, false, params)), 10, 1e-9);
}

// A turn of a few hundred-millionths of a radian draws no miter or bevel: the quads meet, and a
// join there would be a sliver whose area is rounding. A round join still closes its side.
TEST(KcRdStrokeRobustness, TinyTurnsAddNoJoin)
{
    const Points run = {{0, 0}, {1, 0}, {2, 3e-8}};
    for (KtPlotStrokeJoin join : {KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_JOIN_BEVEL}) {
        SCOPED_TRACE(int(join));
        // One quad for each edge and nothing between them.
        EXPECT_EQ(Stroke(run, false, Params(1, join, KT_PLOT_STROKE_CAP_FLAT)).runs.size(), 2u);
    }
    EXPECT_EQ(Stroke(run, false, Params(1, KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_FLAT))
                  .runs.size(),
              3u);
}

TEST(KcRdStrokeRobustness, AppendsAfterWhatIsThere)
{
    // Flat caps and a single edge make each stroke one quad of four points, which fixes the
    // numbers expected below.
    const KcRdStrokeParams params = Params(1, KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT);
    KcRdPolygons polygons = Stroke({{0, 0}, {1, 0}}, false, params);
    const Points second = {{0, 5}, {2, 5}};
    ASSERT_TRUE(KcRdStrokeRun(second.data(), second.size(), false, params, 32, &polygons));
    ASSERT_EQ(polygons.runs.size(), 2u);
    // The second run starts after the first quad's four points, so its index counts from the start
    // of the shared array. The areas are 1 and 2.
    EXPECT_EQ(polygons.runs[1].first, 4u);
    EXPECT_NEAR(TotalArea(polygons), 3, 1e-12);
}

// A convex polygon of k points splits into k - 2 triangles that share its first point or another
// corner, so the expected count follows from the run lengths.
TEST(KcRdPolygonsTriangles, FansEveryPolygon)
{
    KcRdPolygons polygons =
        Stroke({{0, 0}, {3, 0}, {3, 3}, {0, 1}}, false,
               Params(1, KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_ROUND), 32);
    size_t expected = 0;
    for (const KcRdRun& run : polygons.runs)
        expected += run.count - 2;
    EXPECT_EQ(polygons.GetNumTriangles(), expected);
    // Starts with one unrelated point to show that triangles are appended. That is why the
    // expected size has 1 added and the loop below starts at 1.
    std::vector<KcRdPoint> triangles = {{9, 9}};
    polygons.AppendTriangles(&triangles);
    ASSERT_EQ(triangles.size(), 1 + 3 * expected);
    double area = 0;
    for (size_t i = 1; i < triangles.size(); i += 3)
        area += TwiceArea(&triangles[i], 3) / 2;
    // The signed areas only add up to the total if the triangles keep the polygons'
    // counter-clockwise order.
    EXPECT_NEAR(area, TotalArea(polygons), 1e-9);

    // Runs that reach past the points, or have too few, give no triangles.
    polygons.runs.push_back({static_cast<uint32_t>(polygons.points.size() - 1), 3, true});
    polygons.runs.push_back({0, 2, true});
    EXPECT_EQ(polygons.GetNumTriangles(), expected);
    // A null destination must be tolerated, here with the two bad runs still in place.
    polygons.AppendTriangles(nullptr);
    polygons.Clear();
    EXPECT_TRUE(polygons.points.empty());
    EXPECT_TRUE(polygons.runs.empty());
    EXPECT_EQ(polygons.GetNumTriangles(), 0u);
}

// Adds nothing of its own; the tests below take whatever set-up KcPlTest provides.
class KcRdStrokeParamsFrom : public KcPlTest {};

TEST_F(KcRdStrokeParamsFrom, NullAndNewStrokes)
{
    // No stroke at all gives width 1 and limit 10, which differs from a new stroke below: that one
    // has the hairline width and a limit derived from its angle.
    const KcRdStrokeParams defaults = KcRdStrokeParams::From(nullptr);
    EXPECT_EQ(defaults.width, 1.0);
    EXPECT_EQ(defaults.join, KT_PLOT_STROKE_JOIN_MITER);
    EXPECT_EQ(defaults.miter_limit, 10.0);
    EXPECT_TRUE(defaults.dashes.empty());

    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    ASSERT_TRUE(stroke.GetPtr());
    const KcRdStrokeParams fresh = KcRdStrokeParams::From(stroke.GetPtr());
    EXPECT_EQ(fresh.width, KcRdStrokeParams::kHairline);
    EXPECT_EQ(fresh.start_cap, KT_PLOT_STROKE_CAP_FLAT);
    EXPECT_EQ(fresh.dash_end_cap, KT_PLOT_STROKE_CAP_FLAT);
    EXPECT_EQ(fresh.join, KT_PLOT_STROKE_JOIN_MITER);
    // No limit set: from the miter angle of about 10 degrees.
    EXPECT_NEAR(fresh.miter_limit, 1 / std::sin(0.17453294 / 2), 1e-6);
    // The same value as the limit 11.47371324566986 used in the summary tests.
    EXPECT_NEAR(fresh.miter_limit, 11.474, 1e-3);
    EXPECT_TRUE(fresh.dashes.empty());
    EXPECT_EQ(fresh.dash_offset, 0.0);
}

TEST_F(KcRdStrokeParamsFrom, MapsEveryField)
{
    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    ASSERT_TRUE(stroke.GetPtr());
    // Nearly every field gets a value unlike the defaults, and the start and end caps differ
    // within each pair, so swapped fields would show.
    stroke->SetConsistentThickness(2.5);
    stroke->SetStartCap(KT_PLOT_STROKE_CAP_SQUARE);
    stroke->SetEndCap(KT_PLOT_STROKE_CAP_ROUND);
    stroke->SetDashStartCap(KT_PLOT_STROKE_CAP_TRIANGLE);
    stroke->SetDashEndCap(KT_PLOT_STROKE_CAP_ROUND);
    stroke->SetJoinStyle(KT_PLOT_STROKE_JOIN_ROUND);
    stroke->SetJoinMiterLimit(4);
    stroke->SetDashOffset(-1.5);
    // Pairs are added between the begin and end calls. The two pairs come out below as four
    // entries, dash and gap in turn.
    stroke->DashPatternBegin();
    stroke->DashPatternGapPair(2, 1);
    stroke->DashPatternGapPair(0.5, 0.1);
    stroke->DashPatternEnd();
    ASSERT_EQ(stroke->GetDashPattern().GetNum(), 2u);

    const KcRdStrokeParams params = KcRdStrokeParams::From(stroke.GetPtr());
    EXPECT_EQ(params.width, 2.5);
    EXPECT_EQ(params.start_cap, KT_PLOT_STROKE_CAP_SQUARE);
    EXPECT_EQ(params.end_cap, KT_PLOT_STROKE_CAP_ROUND);
    EXPECT_EQ(params.dash_start_cap, KT_PLOT_STROKE_CAP_TRIANGLE);
    EXPECT_EQ(params.dash_end_cap, KT_PLOT_STROKE_CAP_ROUND);
    EXPECT_EQ(params.join, KT_PLOT_STROKE_JOIN_ROUND);
    EXPECT_EQ(params.miter_limit, 4.0);
    EXPECT_EQ(params.dash_offset, -1.5);
    // The stroke holds its pattern in single precision, so 0.1 comes back slightly off; 2, 1 and
    // 0.5 are exact in both precisions and need no cast.
    const std::vector<double> dashes = {2, 1, 0.5, static_cast<float>(0.1)};
    EXPECT_EQ(params.dashes, dashes);
}

TEST_F(KcRdStrokeParamsFrom, OutOfRangeValuesGiveDefaults)
{
    struct LimitCase {
        double limit;
        double angle;
        double expected;
    };
    // A limit of 0 counts as unset and is derived from the angle: pi/2 gives 1/sin(pi/4), or
    // sqrt(2). Any other limit below 1 or not finite becomes 0, which the stroker treats as bevel.
    // Angles that are zero, negative, NaN or, like 4, beyond pi fall back to 10.
    const LimitCase limits[] = {
        {1, 0.17453294, 1},         {0.5, 0.17453294, 0},      {-1, 0.17453294, 0},
        {kNaN, 0.17453294, 0},      {kInf, 0.17453294, 0},     {0, kPi / 2, std::sqrt(2.0)},
        {0, 0, 10},                 {0, -1, 10},               {0, kNaN, 10},
        {0, 4, 10},
    };
    for (const LimitCase& c : limits) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.angle));
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        ASSERT_TRUE(stroke.GetPtr());
        stroke->SetJoinMiterLimit(c.limit);
        stroke->SetJoinMiterAngle(c.angle);
        EXPECT_NEAR(KcRdStrokeParams::From(stroke.GetPtr()).miter_limit, c.expected, 1e-12);
    }

    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    ASSERT_TRUE(stroke.GetPtr());
    stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(200));
    // Shows that the setter keeps the unknown value, so it is the conversion that turns it into a
    // miter.
    ASSERT_EQ(stroke->GetJoinStyle(), 200);
    stroke->SetDashOffset(kNaN);
    for (double thickness : {-2.0, kNaN, kInf}) {
        stroke->SetConsistentThickness(thickness);
        const KcRdStrokeParams params = KcRdStrokeParams::From(stroke.GetPtr());
        EXPECT_EQ(params.width, KcRdStrokeParams::kHairline);
        EXPECT_EQ(params.join, KT_PLOT_STROKE_JOIN_MITER);
        EXPECT_EQ(params.dash_offset, 0.0);
    }

    // Patterns that cannot dash are dropped.
    const double unusable[][2] = {{1, -1}, {0, 0}, {kNaN, 1}};
    for (const auto& pair : unusable) {
        KcUAutoRefPtr<KcPlStroke> dashed(new KcPlStroke());
        ASSERT_TRUE(dashed.GetPtr());
        dashed->DashPatternBegin();
        dashed->DashPatternGapPair(pair[0], pair[1]);
        dashed->DashPatternEnd();
        // The stroke does hold the pair, so the empty list below comes from the conversion and not
        // from the pattern calls.
        ASSERT_EQ(dashed->GetDashPattern().GetNum(), 1u);
        EXPECT_TRUE(KcRdStrokeParams::From(dashed.GetPtr()).dashes.empty());
    }

    // A named line pattern draws solid.
    KcUAutoRefPtr<KcPlStroke> named(new KcPlStroke());
    ASSERT_TRUE(named.GetPtr());
    named->SetLinePattern(static_cast<KtPlotLinePattern>(3));
    ASSERT_EQ(named->GetLinePattern(), 3);
    EXPECT_TRUE(KcRdStrokeParams::From(named.GetPtr()).dashes.empty());
}

} // namespace

namespace {

// What KcRdStrokeRun stores, summed as the summary sums it.
KcRdStrokeSummary SumOf(const KcRdPolygons& polygons)
{
    // Takes counts and bounds from the stored polygons, which makes the stored result the
    // reference for the summary.
    KcRdStrokeSummary sum;
    sum.triangles = polygons.GetNumTriangles();
    sum.points = polygons.points.size();
    for (size_t i = 0; i < polygons.points.size(); ++i) {
        const KcRdPoint& p = polygons.points[i];
        // The first point sets the bounds, so nothing depends on what a new summary starts with.
        sum.min_x = i == 0 ? p.x : std::min(sum.min_x, p.x);
        sum.max_x = i == 0 ? p.x : std::max(sum.max_x, p.x);
        sum.min_y = i == 0 ? p.y : std::min(sum.min_y, p.y);
        sum.max_y = i == 0 ? p.y : std::max(sum.max_y, p.y);
    }
    return sum;
}

// Runs whose joins sit on the decisions the summary takes without building them: turns at the
// miter limit, edges as long as the inner corner's reach, straight runs, reversals, repeated
// and nearly repeated points, and coordinates far larger than the width.
std::vector<NamedRun> DecisionRuns()
{
    std::vector<NamedRun> runs;
    // The benchmark sheet's saw-tooth, through single precision as segments hold it.
    Points saw;
    // x rises by 0.0277 a step while y jumps about between 10 and 11.4985: point 1 is near
    // (10.0277, 11.3785). Neighbouring edges are thus steep and often nearly reversed.
    for (int i = 0; i < 400; ++i)
        saw.push_back({double(float(10.0 + 277.0 * i / 10000)),
                       double(float(10.0 + (int64_t(i) * 7919 % 1000) * 0.0015))});
    runs.push_back({"saw-tooth", saw, false});
    // A random walk of steps shorter and longer than the widths.
    Points walk = {{0, 0}};
    // A fixed seed gives the same walk on every run, so a failure can be repeated.
    uint64_t state = 12345;
    auto next = [&state]() {
        // A linear congruential step; the unsigned product wraps modulo 2^64, as intended for this
        // kind of generator.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 53 bits, which a double holds exactly, and scales them to the range from 0
        // up to but not including 1.
        return double(state >> 11) / double(uint64_t(1) << 53);
    };
    // Every third step may be up to 5 long and the others up to 0.3, so edges fall on both sides
    // of the widths tested.
    for (int i = 0; i < 300; ++i) {
        const double angle = 2 * kPi * next();
        const double step = i % 3 == 0 ? 5 * next() : 0.3 * next();
        walk.push_back({walk.back().x + step * std::cos(angle), walk.back().y + step * std::sin(angle)});
    }
    runs.push_back({"random walk", walk, false});
    runs.push_back({"random walk, closed", walk, true});
    // Turns of every angle, a few exactly at the miter limits of the parameters below and a
    // unit in the last place either side.
    Points turns = {{0, 0}, {1, 0}};
    std::vector<double> angles;
    for (double limit : {1.5, 4.0, 11.47371324566986}) {
        // Edges meeting at angle t have a miter ratio of 1/sin(t/2), and the turn is pi - t. A
        // limit of 1.5 gives a turn of about 1.682 radians, or 96.4 degrees.
        const double at = kPi - 2 * std::asin(1 / limit);
        angles.insert(angles.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 4.0)});
    }
    for (int k = 1; k < 36; ++k)
        angles.push_back(k * kPi / 36);
    // A full reversal, nearly one, and turns too small to matter, down to none.
    angles.insert(angles.end(), {kPi, kPi - 1e-9, 1e-9, 1e-13, 0.0});
    double heading = 0;
    for (size_t i = 0; i < angles.size(); ++i) {
        // Turns alternate between right and left, so both sides take the outer role. Summing the
        // headings rounds a little, so the turns drawn may differ from the listed angles in the
        // last digits.
        heading += (i % 2 ? 1 : -1) * angles[i];
        // Every fourth edge is 0.05 long, less than the smallest half width of 0.075 used below,
        // so that corners with short edges are decided too.
        const double len = i % 4 == 0 ? 0.05 : 1.0;
        turns.push_back({turns.back().x + len * std::cos(heading),
                         turns.back().y + len * std::sin(heading)});
    }
    runs.push_back({"every turn", turns, false});
    runs.push_back({"straight, repeated and reversed",
                    {{0, 0}, {1, 1}, {2, 2}, {2, 2}, {4, 4}, {3, 3}, {3, 3}, {7, 7.5}, {0, 0}},
                    false});
    runs.push_back({"closed, last point repeated", {{0, 0}, {4, 0}, {4, 3}, {0, 0}}, true});
    runs.push_back({"nearly repeated",
                    {{0.1, 0.3}, {5.1, 0.3}, {std::nextafter(5.1, 9.0), 0.3}, {9, 4}}, false});
    // Doubles near 1e9 are about 1.2e-7 apart, so adding a small half width to these coordinates
    // rounds noticeably.
    runs.push_back({"far from the origin", {{1e9, 1e9}, {1e9 + 3, 1e9}, {1e9 + 3, 1e9 + 2}}, false});
    // Squaring these lengths overflows, since 1e400 is beyond a double.
    runs.push_back({"huge", {{0, 0}, {1e200, 0}, {1e200, -1e200}}, false});
    runs.push_back({"one point", {{2, 3}}, false});
    runs.push_back({"one edge", {{2, 3}, {2, 3}, {5, 3}}, false});
    return runs;
}

// Every join-counting kernel; those this build or processor lacks are skipped.
const std::pair<KcRdJoinKernel, const char*> kJoinKernels[] = {
    {KcRdJoinKernel::PORTABLE, "portable"},
    {KcRdJoinKernel::VECTOR, "vector"},
    {KcRdJoinKernel::AVX2, "avx2"},
};

// Puts the kernel choice back in its destructor, so that a failed ASSERT, which returns early from
// the test, does not leave later tests on a fixed kernel.
struct RestoreJoinKernel {
    ~RestoreJoinKernel() { KcRdSelectJoinKernel(KcRdJoinKernel::AUTO); }
};

void ExpectSameSummary(const KcRdStrokeSummary& got, const KcRdStrokeSummary& want)
{
    // Compared exactly, without tolerance. An ASSERT here leaves only this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(got.triangles, want.triangles);
    ASSERT_EQ(got.points, want.points);
    // Without points there are no bounds to compare.
    if (want.points == 0)
        return;
    ASSERT_EQ(got.min_x, want.min_x);
    ASSERT_EQ(got.max_x, want.max_x);
    ASSERT_EQ(got.min_y, want.min_y);
    ASSERT_EQ(got.max_y, want.max_y);
}

} // namespace

// The summary is what the stored polygons add up to: their triangles, points and bounds, exactly,
// whatever it builds and whatever it counts.
TEST(KcRdStrokeSummary, AddsUpWhatIsStored)
{
    struct Style {
        const char* name;
        KtPlotStrokeJoin join;
        double limit;
        KtPlotStrokeCap cap;
    };
    // The limits 1.5, 4 and 11.47371324566986 are those that DecisionRuns places its turns around;
    // change them together, or the borderline cases are lost. A limit of 1e6 lets nearly every
    // turn have its miter.
    const Style styles[] = {
        {"miter 11.47, flat", KT_PLOT_STROKE_JOIN_MITER, 11.47371324566986, KT_PLOT_STROKE_CAP_FLAT},
        {"miter 4, square", KT_PLOT_STROKE_JOIN_MITER, 4.0, KT_PLOT_STROKE_CAP_SQUARE},
        {"miter 1.5, triangle", KT_PLOT_STROKE_JOIN_MITER, 1.5, KT_PLOT_STROKE_CAP_TRIANGLE},
        {"miter 1e6, round", KT_PLOT_STROKE_JOIN_MITER, 1e6, KT_PLOT_STROKE_CAP_ROUND},
        {"bevel, square", KT_PLOT_STROKE_JOIN_BEVEL, 10.0, KT_PLOT_STROKE_CAP_SQUARE},
        {"round, round", KT_PLOT_STROKE_JOIN_ROUND, 10.0, KT_PLOT_STROKE_CAP_ROUND},
    };
    // Every kernel this build and processor have counts the same joins.
    RestoreJoinKernel restore;
    for (const auto& kernel : kJoinKernels) {
        // False means that this kernel cannot be used here, so it is skipped rather than reported
        // as a failure.
        if (!KcRdSelectJoinKernel(kernel.first))
            continue;
        SCOPED_TRACE(std::string("kernel ") + kernel.second);
        const std::vector<NamedRun> runs = DecisionRuns();
        for (const Style& style : styles) {
            for (double width : {0.15, 1.0, 12.0}) {
                for (bool dashed : {false, true}) {
                    KcRdStrokeParams params = Params(width, style.join, style.cap);
                    params.miter_limit = style.limit;
                    if (dashed)
                        params.dashes = {3.0, 1.5, 0.5, 1.5};
                    for (unsigned int lod : {8u, 64u}) {
                        // Shared by all runs at one level of detail. Both grow from run to run,
                        // which shows that a summary adds to what it already holds and widens its
                        // bounds.
                        KcRdPolygons polygons;
                        KcRdStrokeSummary summary;
                        for (const NamedRun& run : runs) {
                            SCOPED_TRACE(std::string(style.name) + ", " + run.name + ", width " +
                                         std::to_string(width) + (dashed ? ", dashed" : "") +
                                         ", lod " + std::to_string(lod));
                            // Each run alone, and all of them summed after each other.
                            KcRdPolygons alone;
                            KcRdStrokeSummary one;
                            // Storing and summarising get the same arguments, first into fresh
                            // outputs and then into the shared ones, in the same order of runs.
                            ASSERT_TRUE(KcRdStrokeRun(run.points.data(), run.points.size(),
                                                      run.closed, params, lod, &alone));
                            ASSERT_TRUE(KcRdSummariseStrokeRun(run.points.data(), run.points.size(),
                                                               run.closed, params, lod, &one));
                            ASSERT_TRUE(KcRdStrokeRun(run.points.data(), run.points.size(),
                                                      run.closed, params, lod, &polygons));
                            ASSERT_TRUE(KcRdSummariseStrokeRun(run.points.data(), run.points.size(),
                                                               run.closed, params, lod, &summary));
                            // The single run is checked first, so a wrong count is reported
                            // against the run that caused it before it spreads into the running
                            // total.
                            ASSERT_NO_FATAL_FAILURE(ExpectSameSummary(one, SumOf(alone)));
                            ASSERT_NO_FATAL_FAILURE(ExpectSameSummary(summary, SumOf(polygons)));
                        }
                    }
                }
            }
        }
    }
}

// Runs far below unit size, width and all: the products joins are decided by leave the normal
// range there, and the summary must still be what is stored (1e-25 is still counted).
TEST(KcRdStrokeSummary, TinyRunsAddUpWhatIsStored)
{
    RestoreJoinKernel restore;
    const std::vector<NamedRun> runs = DecisionRuns();
    for (const auto& kernel : kJoinKernels) {
        if (!KcRdSelectJoinKernel(kernel.first))
            continue;
        // Products of two lengths near 1e-25 are still normal numbers. Near 1e-160 they are about
        // 1e-320, where precision is lost, and near 1e-300 they vanish to zero.
        for (double scale : {1e-25, 1e-160, 1e-300}) {
            for (KtPlotStrokeJoin join : {KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_JOIN_BEVEL}) {
                for (double width : {0.15, 12.0}) {
                    for (const NamedRun& run : runs) {
                        // The scale is shown as its logarithm because std::to_string prints six
                        // decimals and would give zero for all three.
                        SCOPED_TRACE(std::string(kernel.second) + ", " + run.name + ", scale " +
                                     std::to_string(std::log10(scale)) + ", width " +
                                     std::to_string(width) + ", join " + std::to_string(join));
                        // Scaling the points and the width together keeps the shape, so the joins
                        // stay near the same decisions and only the size of the numbers changes.
                        Points points;
                        for (const KcRdPoint& p : run.points)
                            points.push_back({p.x * scale, p.y * scale});
                        const KcRdStrokeParams params =
                            Params(width * scale, join, KT_PLOT_STROKE_CAP_SQUARE);
                        KcRdPolygons stored;
                        KcRdStrokeSummary summary;
                        ASSERT_TRUE(KcRdStrokeRun(points.data(), points.size(), run.closed,
                                                  params, 8, &stored));
                        ASSERT_TRUE(KcRdSummariseStrokeRun(points.data(), points.size(),
                                                           run.closed, params, 8, &summary));
                        ASSERT_NO_FATAL_FAILURE(ExpectSameSummary(summary, SumOf(stored)));
                    }
                }
            }
        }
    }
}
