// Flattening of path figures and triangulation of their fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "KcPlTestUtil.h"
#include "KcRdTestFigures.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdGeometry.h"

namespace {

using namespace kcrd_figures;

// Checks the two stages that turn path figures into drawable geometry. KcRdFlattenFigures appends
// the points of all segments to one array and describes them with runs (first index, count,
// closed) for strokes and fills, plus index lists for loose triangles and marks.
// KcRdTriangulateFills then turns the fill runs into triangles under a fill rule, and
// KcRdTriangulate does the same for runs given directly. Most cases are table rows whose factories
// build new segments or figures, and expected counts and areas are worked out by hand from the
// level of detail. Both stages append to their output, so a test that wants separate results needs
// new output objects.
constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Segments per full turn, coarsest first. CurvedFillsGainTrianglesWithTheLevel relies on the
// ascending order, and 32 is the level the expected point counts are written for.
const unsigned int kLevels[] = {8, 32, 64};

// A chain is a start point followed by three points per curve. The size passed on counts doubles,
// not points, so 14 numbers make a start and two curves.
KcPlSegment* Cubics(const std::vector<double>& xy)
{
    return new KcPlPolyBezierSegment(true, xy.data(), xy.size());
}

// As with Cubics, but each curve takes two further points: 10 numbers make a start and two curves.
KcPlSegment* Quadratics(const std::vector<double>& xy)
{
    return new KcPlPolyQuadraticBezierSegment(true, xy.data(), xy.size());
}

// Angles are in radians and go in unreduced and unchecked, which lets rows pass more than a full
// turn, or NaN, to see how flattening treats them.
KcPlArcSegment* Arc(double cx, double cy, double a, double b, double start, double end,
                    double rotation, KtPlotArcSweepDirection direction)
{
    auto* arc = new KcPlArcSegment();
    const double c[2] = {cx, cy};
    arc->SetCenterPoint(c);
    arc->SetMajorRadius(a);
    arc->SetMinorRadius(b);
    arc->SetStartRadian(start);
    arc->SetEndRadian(end);
    arc->SetRotationRadian(rotation);
    arc->SetSweepDirection(direction);
    return arc;
}

KcPlEllipseSegment* Ellipse(double cx, double cy, double a, double b, double rotation)
{
    auto* ellipse = new KcPlEllipseSegment();
    const double c[2] = {cx, cy};
    ellipse->SetCenterPoint(c);
    ellipse->SetMajorRadius(a);
    ellipse->SetMinorRadius(b);
    ellipse->SetRotationRadian(rotation);
    return ellipse;
}

// Null entries go into the list like any other; OnlyFilledFiguresFill needs that to show that
// flattening passes over them.
KcURefPtrVector<KcPlPathFigure> Figures(std::initializer_list<KcPlPathFigure*> figures)
{
    KcURefPtrVector<KcPlPathFigure> list;
    for (KcPlPathFigure* figure : figures)
        list.PushBack(figure);
    return list;
}

// Grows a default box point by point, so without points the result is just that default box. The
// caller makes sure there are at least two points first.
KcLBox2f Extent(const KcRdFlatFigures& flat)
{
    KcLBox2f box;
    for (const KcRdPoint& p : flat.points)
        box.ExtendBy(KcLPos2f(p.x, p.y));
    return box;
}

class KcRdGeometryTest : public KcPlTest {};

// -- Flattening of every segment kind ------------------------------------------------------

struct ExtentCase {
    const char* name;
    // Builds a new segment on each call; the caller takes the reference.
    std::function<KcPlSegment*()> make;
    KcRdPoint start;
    KcRdPoint end;
    // Counts both ends, so it is the number of steps plus one. At 32 steps a turn a quarter takes
    // 8 steps and 9 points. An arc of 20 degrees would need 1.78 steps, which is rounded up to 2
    // and gives 3 points.
    size_t medium_points; // at LOD_MEDIUM
    // Stays false for an arc that happens to sweep a whole turn: it also has 33 points and ends
    // where it began, but its stroke run is expected open with all 33, where a circle's is closed
    // with 32.
    bool full_turn = false; // circles and ellipses close themselves
};

// The arc's own start and end points, with axes of the rotation in double precision.
KcRdPoint ArcPoint(const KcPlArcSegment* arc, bool start)
{
    const double r = arc->GetRotationRadian();
    // u is the direction of the major axis and v is u turned by a quarter. Without rotation they
    // are (1, 0) and (0, 1).
    const KcLVec2f u(std::cos(r), std::sin(r)), v(-std::sin(r), std::cos(r));
    const KcLPos2f p = start ? arc->StartPoint(u, v) : arc->EndPoint(u, v);
    return {p.x(), p.y()};
}

ExtentCase ArcCase(const char* name, double a, double b, double start, double end, double rotation,
                   KtPlotArcSweepDirection direction, size_t medium_points)
{
    // This arc serves just to read off the two end points and is released on return. The row's
    // factory builds its own from the captured values, so nothing in the row refers to this one.
    KcUAutoRefPtr<KcPlArcSegment> arc(Arc(1, -2, a, b, start, end, rotation, direction));
    return {name, [=] { return Arc(1, -2, a, b, start, end, rotation, direction); },
            ArcPoint(arc.GetPtr(), true), ArcPoint(arc.GetPtr(), false), medium_points};
}

std::vector<ExtentCase> ExtentCases()
{
    // Lets the rows that cross angle zero be written in degrees. From 350 to 10 degrees plus two
    // whole turns, the positive sweep is still 20 degrees, since whole turns are taken off the end
    // angle.
    const double deg = kPi / 180.0;
    return {
        {"polyline square", [] { return PolyLine(Square(0, 0, 4, true)); }, {0, 0}, {0, 0}, 5},
        {"circle", [] { return Circle(1, 2, 3); }, {4, 2}, {4, 2}, 33, true},
        {"rotated ellipse", [] { return Ellipse(0, 0, 4, 1, kPi / 6); },
         {4 * std::cos(kPi / 6), 4 * std::sin(kPi / 6)},
         {4 * std::cos(kPi / 6), 4 * std::sin(kPi / 6)}, 33, true},
        ArcCase("positive quarter", 2, 2, 0, kPi / 2, 0, POSITIVE_SWEEP, 9),
        ArcCase("negative three quarters", 2, 2, 0, kPi / 2, 0, NEGATIVE_SWEEP, 25),
        ArcCase("positive across zero", 2, 2, 350 * deg, 10 * deg + 4 * kPi, 0, POSITIVE_SWEEP, 3),
        ArcCase("negative across zero", 2, 2, 10 * deg, -10 * deg, 0, NEGATIVE_SWEEP, 3),
        ArcCase("positive half from minus a quarter", 3, 1, -kPi / 2, kPi / 2, 0.5,
                POSITIVE_SWEEP, 17),
        ArcCase("equal reduced angles: full", 3, 2, 1.0, 1.0 + 2 * kPi, 0.3, NEGATIVE_SWEEP, 33),
        ArcCase("other direction values sweep negatively", 2, 2, 0, kPi / 2, 0,
                static_cast<KtPlotArcSweepDirection>(7), 25),
        {"cubic chain, extra point ignored",
         [] { return Cubics({0, 0, 1, 3, 3, 3, 4, 0, 5, -3, 7, -3, 8, 0, 100, 100}); }, {0, 0},
         {8, 0}, 33},
        {"quadratic chain, extra point ignored",
         [] { return Quadratics({0, 0, 2, 4, 4, 0, 6, -4, 8, 0, 100, 100}); }, {0, 0}, {8, 0},
         33},
    };
}

// Each segment is flattened alone in an open, unfilled figure, so the points, the single stroke
// run and the missing fill can all be put down to that one segment.
TEST_F(KcRdGeometryTest, FlattenedSegmentsRunEndToEndWithinTheirBounds)
{
    for (const ExtentCase& row : ExtentCases()) {
        SCOPED_TRACE(row.name);
        // Holding a reference here keeps the segment alive while the figure made for each level
        // comes and goes.
        KcUAutoRefPtr<KcPlSegment> segment(row.make());
        KcLBox2f bounds;
        segment->GetBounds(&bounds);
        // The larger side of the bounds, so that both tolerances below grow with the shape.
        const double size = std::max(bounds.GetSize().x(), bounds.GetSize().y());
        for (unsigned int lod : kLevels) {
            SCOPED_TRACE(lod);
            KcURefPtrVector<KcPlPathFigure> figures =
                Figures({Figure(Style(false, false), {segment.GetPtr()})});
            KcRdFlatFigures flat;
            ASSERT_TRUE(KcRdFlattenFigures(figures, lod, &flat));
            // front() and back() below need a point to exist, hence an assertion that stops the
            // test rather than an expectation.
            ASSERT_GE(flat.points.size(), 2u);
            EXPECT_NEAR(flat.points.front().x, row.start.x, 1e-9);
            EXPECT_NEAR(flat.points.front().y, row.start.y, 1e-9);
            EXPECT_NEAR(flat.points.back().x, row.end.x, 1e-9);
            EXPECT_NEAR(flat.points.back().y, row.end.y, 1e-9);
            if (lod == 32) {
                EXPECT_EQ(flat.points.size(), row.medium_points);
            }
            // Every point lies on the segment, so inside its bounds (whose axes are single
            // precision); at the finest level the points reach the bounds.
            const KcLBox2f extent = Extent(flat);
            // The 1 keeps the tolerance from vanishing for small shapes. For the circle of radius
            // 3 the size is 6 and the tolerance 7e-5.
            const double inside = 1e-5 * (1 + size);
            EXPECT_GE(extent.GetMin().x(), bounds.GetMin().x() - inside);
            EXPECT_GE(extent.GetMin().y(), bounds.GetMin().y() - inside);
            EXPECT_LE(extent.GetMax().x(), bounds.GetMax().x() + inside);
            EXPECT_LE(extent.GetMax().y(), bounds.GetMax().y() + inside);
            // Coarser polygons may miss an extreme of the curve by more than this. With 64 steps a
            // circle of radius 3 misses one by at most 3 * (1 - cos(pi / 64)), about 0.0036, well
            // within the 0.06 allowed here.
            if (lod == 64) {
                const double reach = 0.01 * size;
                EXPECT_LE(extent.GetMin().x(), bounds.GetMin().x() + reach);
                EXPECT_LE(extent.GetMin().y(), bounds.GetMin().y() + reach);
                EXPECT_GE(extent.GetMax().x(), bounds.GetMax().x() - reach);
                EXPECT_GE(extent.GetMax().y(), bounds.GetMax().y() - reach);
            }
            // One stroked segment of an open figure: one open stroke run over every point, or
            // a closed one without the repeated first point for a full turn.
            ASSERT_EQ(flat.stroke_runs.size(), 1u);
            EXPECT_EQ(flat.stroke_runs[0].first, 0u);
            // The repeated point stays in the point array; the run merely stops short of it. A
            // circle at level 32 has 33 points and a closed run of 32.
            EXPECT_EQ(flat.stroke_runs[0].count, flat.points.size() - (row.full_turn ? 1 : 0));
            EXPECT_EQ(flat.stroke_runs[0].closed, row.full_turn);
            EXPECT_TRUE(flat.fill_runs.empty());
        }
    }
}

// A curve gets half the steps of a full turn. A level other than the three known ones counts as
// medium, so 0 and 1000 give 32 steps a turn and 7 gives 16 a curve.
TEST_F(KcRdGeometryTest, SegmentsPerTurnAndCurveFollowTheLevel)
{
    EXPECT_EQ(KcRdSegmentsPerTurn(8), 8u);
    EXPECT_EQ(KcRdSegmentsPerTurn(32), 32u);
    EXPECT_EQ(KcRdSegmentsPerTurn(64), 64u);
    EXPECT_EQ(KcRdSegmentsPerTurn(0), 32u);
    EXPECT_EQ(KcRdSegmentsPerTurn(1000), 32u);
    EXPECT_EQ(KcRdSegmentsPerCurve(8), 4u);
    EXPECT_EQ(KcRdSegmentsPerCurve(64), 32u);
    EXPECT_EQ(KcRdSegmentsPerCurve(7), 16u);
}

// Colours run parallel to the points as soon as one segment has any. The figure mixes a polyline
// without colours, triangles with too few of them and marks without any, so each way of filling
// the gaps is met.
TEST_F(KcRdGeometryTest, TriangleListsAndPointListsKeepTheirColours)
{
    KcPlSegmentOfPoints::ColorList colors;
    colors.push_back(KcPlColor(255, 0, 0, 255));
    colors.push_back(KcPlColor(0, 255, 0, 128));
    colors.push_back(KcPlColor(0, 0, 255, 0));
    colors.push_back(KcPlColor(51, 102, 153, 204));
    // Two triangles, the second with one colour short; a seventh point makes no triangle.
    const std::vector<double> tri = {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6, 9, 9};
    // Three points, the middle one undefined. The two that are left must keep their order, which
    // the check of the second mark's x shows.
    const std::vector<double> marks = {2, 2, kNaN, 3, 4, 4};
    KcURefPtrVector<KcPlPathFigure> figures = Figures({Figure(
        nullptr, {PolyLine({10, 10, 11, 10}),
                  new KcPlPolyTriangle(false, tri.data(), tri.size(), &colors),
                  new KcPlPointListSegment(false, marks.data(), marks.size(), nullptr)})});
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenFigures(figures, 32, &flat));
    ASSERT_EQ(flat.colors.size(), flat.points.size());
    // Seven points make two whole triangles, so six indices; the seventh point starts a triangle
    // that is never completed.
    ASSERT_EQ(flat.triangles.size(), 6u);
    ASSERT_EQ(flat.marks.size(), 2u); // the undefined point is dropped
    // Triangles and marks are indices into the shared points, not positions. The polyline comes
    // first in the figure and takes points 0 and 1, so the first triangle does not start at point
    // 0.
    const KcRdPoint& first = flat.points[flat.triangles[0]];
    EXPECT_EQ(first.x, 0.0);
    EXPECT_EQ(first.y, 0.0);
    const KcRdColor& red = flat.colors[flat.triangles[0]];
    EXPECT_FLOAT_EQ(red.r, 1.0f);
    EXPECT_FLOAT_EQ(red.g, 0.0f);
    EXPECT_FLOAT_EQ(red.a, 1.0f);
    const KcRdColor& half = flat.colors[flat.triangles[1]];
    EXPECT_FLOAT_EQ(half.a, 128 / 255.0f);
    // The second triangle's first corner takes the fourth and last colour: 51, 153 and 204 of 255
    // are 0.2, 0.6 and 0.8.
    const KcRdColor& fourth = flat.colors[flat.triangles[3]];
    EXPECT_FLOAT_EQ(fourth.r, 0.2f);
    EXPECT_FLOAT_EQ(fourth.b, 0.6f);
    EXPECT_FLOAT_EQ(fourth.a, 0.8f);
    // Past the colour list, and every point of segments without colours: opaque black.
    for (uint32_t index : {flat.triangles[4], flat.triangles[5], flat.marks[0], 0u}) {
        EXPECT_FLOAT_EQ(flat.colors[index].r, 0.0f);
        EXPECT_FLOAT_EQ(flat.colors[index].a, 1.0f);
    }
    EXPECT_EQ(flat.points[flat.marks[1]].x, 4.0);
    // Loose points and triangles are not part of the outline: the fill run is the polyline.
    ASSERT_EQ(flat.fill_runs.size(), 0u); // two points bound no area
    // A filled figure gets its end entry even when no run of it is left, so the entries count
    // filled figures and not runs.
    ASSERT_EQ(flat.fill_figure_end.size(), 1u);
    ASSERT_EQ(flat.stroke_runs.size(), 1u);
    EXPECT_EQ(flat.stroke_runs[0].count, 2u);
}

// The first call leaves the colour list empty because nothing in it is coloured. When the second
// call brings colours, the list must be filled up for the earlier points, or its indices would no
// longer match the points.
TEST_F(KcRdGeometryTest, ColoursAppendedLaterMakeEarlierPointsBlack)
{
    KcPlSegmentOfPoints::ColorList colors(2, KcPlColor(255, 255, 255, 255));
    const std::vector<double> xy = {0, 0, 1, 1};
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenFigures(Figures({Figure(nullptr, {Circle(0, 0, 1)})}), 8, &flat));
    EXPECT_TRUE(flat.colors.empty());
    // The circle at level 8 has 9 points, so the polyline of the second call starts at index 9.
    const size_t before = flat.points.size();
    ASSERT_TRUE(KcRdFlattenFigures(
        Figures({Figure(nullptr, {new KcPlPolyLineSegment(true, xy.data(), xy.size(), &colors)})}),
        8, &flat));
    ASSERT_EQ(flat.colors.size(), flat.points.size());
    EXPECT_FLOAT_EQ(flat.colors[0].r, 0.0f);
    EXPECT_FLOAT_EQ(flat.colors[before].r, 1.0f);
    // Runs of the second call index the points after the first call's.
    EXPECT_EQ(flat.stroke_runs.back().first, before);
    // One entry per call: the second call adds its filled figure after the first one's instead of
    // starting again.
    EXPECT_EQ(flat.fill_figure_end.size(), 2u);
}

// -- Joining segments into outlines and stroke runs ----------------------------------------

TEST_F(KcRdGeometryTest, SegmentsJoinIntoOneOutlineAndStrokedChains)
{
    struct Case {
        const char* name;
        std::function<KcPlPathFigure*()> make;
        // Points left in the array after shared joints are merged; a closing point that repeats
        // the first is still counted.
        size_t points;
        std::vector<KcRdRun> strokes;
        std::vector<KcRdRun> fills;
    };
    const Case cases[] = {
        {"closed, all stroked: one closed run without the repeated first point",
         [] {
             // The second polyline starts at (4, 4), where the first ends, so six points become
             // five. The fifth repeats (0, 0) and is left out of both runs, which close over four.
             return Figure(Style(true, true),
                           {PolyLine({0, 0, 4, 0, 4, 4}), PolyLine({4, 4, 0, 4, 0, 0})});
         },
         5, {{0, 4, true}}, {{0, 4, true}}},
        {"open figure: the run stays open and keeps every point",
         [] {
             // The same five points as in the closed figure. The stroke keeps the last one as a
             // real end, while the fill is closed whatever the figure's style says and so needs
             // four.
             return Figure(Style(false, true),
                           {PolyLine({0, 0, 4, 0, 4, 4}), PolyLine({4, 4, 0, 4, 0, 0})});
         },
         5, {{0, 5, false}}, {{0, 4, true}}},
        {"an unstroked segment splits the chain; the next one starts at the shared point",
         [] {
             // The four corners are stored once each. The edge from point 1 to point 2 belongs to
             // the unstroked segment, so the second chain begins at point 2, which that segment
             // put there.
             return Figure(Style(true, false), {PolyLine({0, 0, 4, 0}), PolyLine({4, 0, 4, 4}, false),
                                                PolyLine({4, 4, 0, 4})});
         },
         4, {{0, 2, false}, {2, 2, false}}, {}},
        {"segments that do not meet are joined by a line inside a chain",
         [] {
             // Both ends of the gap are kept, so the one run also draws the line from (1, 0) to
             // (2, 0).
             return Figure(Style(false, false), {PolyLine({0, 0, 1, 0}), PolyLine({2, 0, 3, 0})});
         },
         4, {{0, 4, false}}, {}},
        {"unstroked segments only: no stroke run",
         [] { return Figure(Style(true, true), {PolyLine(Square(0, 0, 1, true), false)}); }, 5,
         {}, {{0, 4, true}}},
        {"circles and ellipses are closed contours of their own, joined to nothing",
         [] {
             // The first polyline takes points 0 to 2, the circle 3 to 35, the ellipse 36 to 68
             // and the last polyline 69 to 71. The full turns use 32 of their 33 points. The last
             // polyline is unstroked, so it has a fill run but no stroke run.
             return Figure(Style(true, true), {PolyLine({0, 0, 4, 0, 4, 4}), Circle(10, 0, 1),
                                               Ellipse(20, 0, 2, 1, 0.5),
                                               PolyLine({30, 0, 34, 0, 34, 4}, false)});
         },
         3 + 33 + 33 + 3, {{0, 3, true}, {3, 32, true}, {36, 32, true}},
         {{0, 3, true}, {3, 32, true}, {36, 32, true}, {69, 3, true}}},
        {"null segments are skipped",
         [] { return Figure(Style(true, true), {nullptr, PolyLine(Square(0, 0, 1, true)), nullptr}); },
         5, {{0, 4, true}}, {{0, 4, true}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        KcRdFlatFigures flat;
        ASSERT_TRUE(KcRdFlattenFigures(Figures({row.make()}), 32, &flat));
        EXPECT_EQ(flat.points.size(), row.points);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(flat.stroke_runs.size(), row.strokes.size());
        for (size_t i = 0; i < row.strokes.size(); ++i) {
            EXPECT_EQ(flat.stroke_runs[i].first, row.strokes[i].first) << i;
            EXPECT_EQ(flat.stroke_runs[i].count, row.strokes[i].count) << i;
            EXPECT_EQ(flat.stroke_runs[i].closed, row.strokes[i].closed) << i;
        }
        ASSERT_EQ(flat.fill_runs.size(), row.fills.size());
        for (size_t i = 0; i < row.fills.size(); ++i) {
            EXPECT_EQ(flat.fill_runs[i].first, row.fills[i].first) << i;
            EXPECT_EQ(flat.fill_runs[i].count, row.fills[i].count) << i;
            EXPECT_TRUE(flat.fill_runs[i].closed);
        }
    }
}

// -- Fills -----------------------------------------------------------------------------------

TEST_F(KcRdGeometryTest, NestedSquaresFillByTheRule)
{
    // A 10 x 10 square around a 4 x 4 one: 100 filled, 84 with a hole, 116 when both are
    // filled, each on its own (the sum of the triangles counts the overlap twice).
    struct Case {
        bool same_orientation;
        bool one_figure; // both squares in one figure (joined by a line there and back)
        // Within one figure the default behaves like non-zero: squares turning the same way give a
        // winding of 2 inside and stay filled (100), opposite ones cancel to 0 and leave a hole
        // (84).
        KtPlotPathFillRule rule;
        double area;
    };
    const Case cases[] = {
        {true, false, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, 84},
        {false, false, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, 84},
        {true, false, KT_PLOT_PATH_FILL_RULE_NON_ZERO, 100},
        {false, false, KT_PLOT_PATH_FILL_RULE_NON_ZERO, 84},
        // Each figure on its own: figures never cut holes into each other, and the inner
        // square is filled again over the outer one.
        {true, false, KT_PLOT_PATH_FILL_RULE_DEFAULT, 116},
        {false, false, KT_PLOT_PATH_FILL_RULE_DEFAULT, 116},
        {true, true, KT_PLOT_PATH_FILL_RULE_DEFAULT, 100},
        {false, true, KT_PLOT_PATH_FILL_RULE_DEFAULT, 84},
        {true, true, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, 84},
        {false, true, KT_PLOT_PATH_FILL_RULE_NON_ZERO, 84},
        // Values beyond the known rules are drawn as the default.
        {false, false, static_cast<KtPlotPathFillRule>(9), 116},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::Message() << "same " << row.same_orientation << " one figure "
                                          << row.one_figure << " rule " << int(row.rule));
        KcURefPtrVector<KcPlPathFigure> figures;
        if (row.one_figure) {
            // Flattening makes a single contour of the two squares, with a line from (0, 0) to (3,
            // 3) and the closing line back. The two cancel and enclose no area, so the expected
            // areas are whole numbers.
            figures = Figures({Figure(Style(true, true),
                                      {PolyLine(Square(0, 0, 10, true)),
                                       PolyLine(Square(3, 3, 4, row.same_orientation))})});
        } else {
            // Two figures give two entries in fill_figure_end, which is what lets the default rule
            // fill each square apart from the other.
            figures = Figures({Figure(Style(true, true), {PolyLine(Square(0, 0, 10, true))}),
                               Figure(Style(true, true),
                                      {PolyLine(Square(3, 3, 4, row.same_orientation))})});
        }
        KcRdFlatFigures flat;
        ASSERT_TRUE(KcRdFlattenFigures(figures, 32, &flat));
        std::vector<KcRdPoint> triangles;
        ASSERT_TRUE(KcRdTriangulateFills(flat, row.rule, &triangles));
        EXPECT_NEAR(Area(triangles), row.area, 1e-9);
    }
}

TEST_F(KcRdGeometryTest, OnlyFilledFiguresFill)
{
    KcURefPtrVector<KcPlPathFigure> figures =
        Figures({Figure(Style(true, false), {PolyLine(Square(0, 0, 2, true))}),
                 Figure(nullptr, {PolyLine({5, 0, 8, 0, 8, 3})}), // no style: filled
                 nullptr});
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenFigures(figures, 32, &flat));
    // Neither the unfilled square nor the null figure leaves a run or an end entry; the triangle
    // is all that remains, with area 3 * 3 / 2 = 4.5.
    ASSERT_EQ(flat.fill_runs.size(), 1u);
    ASSERT_EQ(flat.fill_figure_end.size(), 1u);
    std::vector<KcRdPoint> triangles;
    ASSERT_TRUE(KcRdTriangulateFills(flat, KT_PLOT_PATH_FILL_RULE_NON_ZERO, &triangles));
    EXPECT_NEAR(Area(triangles), 4.5, 1e-12);
}

// A simple polygon of n corners splits into n - 2 triangles, so a circle should go from 6 to 30 to
// 62 as the level rises. The test asks for a strict increase and not for these counts.
TEST_F(KcRdGeometryTest, CurvedFillsGainTrianglesWithTheLevel)
{
    const std::vector<std::function<KcPlSegment*()>> makers = {
        [] { return Circle(0, 0, 5); },
        [] { return Ellipse(1, 1, 5, 2, 0.7); },
        [] { return Arc(0, 0, 5, 3, 0.2, 2.9, 0.4, POSITIVE_SWEEP); },
        [] { return Cubics({0, 0, 0, 8, 8, 8, 8, 0}); },
        [] { return Quadratics({0, 0, 4, 8, 8, 0}); },
    };
    for (size_t m = 0; m < makers.size(); ++m) {
        SCOPED_TRACE(m);
        KcUAutoRefPtr<KcPlSegment> segment(makers[m]());
        // Starting from 0 makes the coarsest level prove that it yields at least one triangle.
        size_t previous = 0;
        for (unsigned int lod : kLevels) {
            // New for every level: flattening appends, and points left from a coarser level would
            // be triangulated again and raise the count.
            KcRdFlatFigures flat;
            ASSERT_TRUE(KcRdFlattenFigures(Figures({Figure(nullptr, {segment.GetPtr()})}), lod,
                                           &flat));
            std::vector<KcRdPoint> triangles;
            ASSERT_TRUE(KcRdTriangulateFills(flat, KT_PLOT_PATH_FILL_RULE_DEFAULT, &triangles));
            const size_t count = triangles.size() / 3;
            EXPECT_GT(count, previous) << "level " << lod;
            previous = count;
        }
    }
    // The finest circle covers the disc but for the inscribed polygon's shortfall.
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenFigures(Figures({Figure(nullptr, {Circle(0, 0, 5)})}), 64, &flat));
    std::vector<KcRdPoint> triangles;
    ASSERT_TRUE(KcRdTriangulateFills(flat, KT_PLOT_PATH_FILL_RULE_DEFAULT, &triangles));
    // The area of a regular polygon with n corners is n / 2 * r * r * sin(2 * pi / n). Here that
    // is about 78.41, against 78.54 for the disc itself.
    EXPECT_NEAR(Area(triangles), 0.5 * 64 * 25 * std::sin(2 * kPi / 64), 1e-9);
}

TEST_F(KcRdGeometryTest, UndefinedAndDegenerateFiguresGiveNoTriangles)
{
    struct Case {
        const char* name;
        std::function<KcPlSegment*()> make;
        // Holds under all three rules, since none of the outlines overlaps itself in a way that
        // would tell them apart. Zero also demands that no triangle at all comes out.
        double area;
    };
    const Case cases[] = {
        {"square with undefined points in it",
         [] { return PolyLine({0, 0, kNaN, 1, 4, 0, 4, kInf, 4, 4, 0, 4, -kInf, kNaN}); }, 16},
        {"a coordinate beyond single precision is infinite",
         [] { return PolyLine({0, 0, 4, 0, 1e39, 2, 4, 4, 0, 4}); }, 16},
        {"every point undefined", [] { return PolyLine({kNaN, kNaN, kNaN, 0, 0, kInf}); }, 0},
        {"empty polyline", [] { return PolyLine({}); }, 0},
        {"two points", [] { return PolyLine({0, 0, 5, 5}); }, 0},
        {"collinear points", [] { return PolyLine({0, 0, 1, 1, 2, 2, 3, 3, 1, 1}); }, 0},
        {"one point repeated", [] { return PolyLine({2, 2, 2, 2, 2, 2, 2, 2}); }, 0},
        {"circle of radius 0", [] { return Circle(1, 1, 0); }, 0},
        {"circle with an undefined centre", [] { return Circle(kNaN, 0, 2); }, 0},
        {"ellipse without minor radius", [] { return Ellipse(0, 0, 3, 0, 0.3); }, 0},
        {"arc with undefined angles: the full ellipse",
         [] { return Arc(0, 0, 1, 1, kNaN, 1, 0, POSITIVE_SWEEP); },
         0.5 * 32 * std::sin(2 * kPi / 32)},
        {"arc with an infinite radius", [] { return Arc(0, 0, kInf, 1, 0, 1, 0, POSITIVE_SWEEP); }, 0},
        {"cubic chain without a complete curve", [] { return Cubics({0, 0, 1, 1, 2, 0}); }, 0},
        {"quadratic with an undefined control point",
         [] { return Quadratics({0, 0, kNaN, 5, 4, 0}); }, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        for (KtPlotPathFillRule rule : {KT_PLOT_PATH_FILL_RULE_EVEN_ODD,
                                        KT_PLOT_PATH_FILL_RULE_NON_ZERO,
                                        KT_PLOT_PATH_FILL_RULE_DEFAULT}) {
            KcRdFlatFigures flat;
            // Degenerate input is not an error: flattening succeeds for every row and simply
            // leaves less behind.
            ASSERT_TRUE(KcRdFlattenFigures(Figures({Figure(Style(true, true), {row.make()})}), 32,
                                           &flat));
            // Undefined coordinates must be gone after flattening. The square that had three
            // undefined points is left with its four corners and its full area of 16.
            for (const KcRdPoint& p : flat.points)
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            std::vector<KcRdPoint> triangles;
            ASSERT_TRUE(KcRdTriangulateFills(flat, rule, &triangles));
            EXPECT_NEAR(Area(triangles), row.area, 1e-9);
            // The area alone would not notice slivers of zero area, so the list itself has to be
            // empty.
            if (row.area == 0) {
                EXPECT_TRUE(triangles.empty());
            }
        }
    }
    // A triangle with an undefined vertex is left out whole.
    const std::vector<double> tri = {0, 0, 1, 0, kNaN, 1, 0, 0, 1, 0, 0, 1};
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenFigures(
        Figures({Figure(nullptr, {new KcPlPolyTriangle(false, tri.data(), tri.size(), nullptr)})}),
        32, &flat));
    EXPECT_EQ(flat.triangles.size(), 3u);
}

TEST_F(KcRdGeometryTest, TriangulateTakesRunsAsGivenAndReportsFailure)
{
    // Runs over a shared point array: the second run is a hole under even-odd.
    const KcRdPoint points[] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {1, 1}, {2, 1}, {2, 2}, {1, 2},
                                {kNaN, 0}};
    // The second run takes in the undefined ninth point, which is passed over and leaves the unit
    // square. The third has two points and adds no area.
    const KcRdRun runs[] = {{0, 4, true}, {4, 5, true}, {0, 2, true}};
    // A triangle already in the list, with its corners on one line so that it adds nothing to the
    // area measured below.
    std::vector<KcRdPoint> triangles = {{7, 7}, {8, 8}, {9, 9}};
    ASSERT_TRUE(KcRdTriangulate(points, runs, 3, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, &triangles));
    EXPECT_EQ(triangles[0].x, 7.0); // appended, not replaced
    // The outer square of 36 less the hole of 1.
    EXPECT_NEAR(Area(triangles), 35.0, 1e-12);

    // No runs is a success with nothing to add; having no list to write to is a failure.
    EXPECT_TRUE(KcRdTriangulate(points, runs, 0, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, &triangles));
    EXPECT_FALSE(KcRdTriangulate(points, runs, 1, KT_PLOT_PATH_FILL_RULE_EVEN_ODD, nullptr));

    // Coordinates beyond what GLU takes: a failure, with the triangles left as they were.
    const KcRdPoint huge[] = {{0, 0}, {1e200, 0}, {1e200, 1e200}};
    const KcRdRun huge_run[] = {{0, 3, true}};
    const size_t before = triangles.size();
    EXPECT_FALSE(KcRdTriangulate(huge, huge_run, 1, KT_PLOT_PATH_FILL_RULE_NON_ZERO, &triangles));
    EXPECT_EQ(triangles.size(), before);
}

// A star polygon {n/step}: with step near n / 2 every edge crosses nearly every other.
std::vector<KcRdPoint> Star(int n, int step)
{
    std::vector<KcRdPoint> points;
    for (int i = 0; i < n; ++i) {
        // The product is taken in 64 bits and reduced before the division, so it cannot overflow
        // and the angle stays below one turn. In {5/2} corner 3 gives 6 % 5 = 1, which is 72
        // degrees.
        const double a = 2.0 * 3.14159265358979323846 * double(int64_t(i) * step % n) / n;
        points.push_back({std::cos(a), std::sin(a)});
    }
    return points;
}

// What decides is the number of crossings, not of points: 4,949 are still accepted and 44,849
// refused, while a circle of 100,000 points without a crossing goes through.
TEST_F(KcRdGeometryTest, ContoursThatCrossTooOftenAreNotTriangulated)
{
    struct Row {
        const char* name;
        int points;
        int step;
        bool triangulated;
    } rows[] = {
        {"pentagram", 5, 2, true},
        {"star of 101 points: 4,949 crossings", 101, 50, true},
        {"star of 301 points: 44,849 crossings, all pairs counted", 301, 150, false},
        {"star of 2,001 points: 1,998,999 crossings, estimated", 2001, 1000, false},
        {"circle of 100,000 points: none", 100000, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<KcRdPoint> points = Star(row.points, row.step);
        const KcRdRun run = {0, uint32_t(points.size()), true};
        std::vector<KcRdPoint> triangles;
        EXPECT_EQ(KcRdTriangulate(points.data(), &run, 1, KT_PLOT_PATH_FILL_RULE_NON_ZERO,
                                  &triangles),
                  row.triangulated);
        // A refused contour must leave the list empty, with no partial result, and an accepted one
        // must put something in it.
        EXPECT_EQ(triangles.empty(), !row.triangulated);
    }
}

} // namespace
