// The reference tessellator: caches, the statistics pass and what representations report
// through the installed tessellator.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "KcPlTestUtil.h"
#include "KcRdTestFigures.h"
#include "kcogl/KcOglContext.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdTesselator.h"

namespace {

using namespace kcrd_figures;

typedef KcPlotTesselator T;

KcPlSegment* Marks(const std::vector<double>& xy)
{
    // The count passed is the number of doubles, not of points: {1, 2, -3, 7} passes 4 and the
    // tests expect two marks from it, at (1, 2) and (-3, 7).
    return new KcPlPointListSegment(false, xy.data(), xy.size(), nullptr);
}

KcPlSegment* Triangles(const std::vector<double>& xy)
{
    // As with the marks, the size counts doubles. Points left over after the last full triple draw
    // nothing: {0, 0, 2, 0, 0, 5, 9, 9} holds four points, and the tests expect one triangle and a
    // box that ends at (2, 5), not at (9, 9).
    return new KcPlPolyTriangle(false, xy.data(), xy.size(), nullptr);
}

// The tests fill this by position, as in Paint{true, false, rule}, so the order of the fields is
// part of its use. A new field belongs at the end, with a default, or the existing braces change
// meaning.
struct Paint {
    bool fill = false;
    bool stroke = false;
    KtPlotPathFillRule rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    // When false, PathOf sets no appearance at all, and the fill, stroke and rule fields are not
    // read.
    bool appearance = true;
    KcPlStroke* stroke_as = nullptr; // when stroked: this stroke, else one of width 2
};

// A template, so that the same code takes the braced lists of Path and the vectors built by the
// larger sheets. Null figures are pushed like others, because one statistics case needs them
// inside the representation.
template <class Figures>
KcUAutoRefPtr<KcPlCoreShapeRepresentation> PathOf(const Figures& figures, const Paint& paint)
{
    KcURefPtrVector<KcPlPathFigure> list;
    for (KcPlPathFigure* figure : figures)
        list.PushBack(figure);
    auto* representation = new KcPlCoreShapePathFigure(list);
    // Leaving the appearance out is a case of its own, not the same as a style without fill and
    // stroke: a triangle list must still draw without an appearance.
    if (paint.appearance) {
        auto* appearance = new KcPlPathFigureAppearance();
        appearance->SetFillRule(paint.rule);
        auto* style = new KcPlPathStyle();
        if (paint.fill)
            style->SetFill(new KcPlSolidColorBrush());
        if (paint.stroke) {
            // A stroke passed in stroke_as goes into the style as it is, so the caller sets it up
            // completely first. Without one, the stroke gets a solid brush and width 2, the width
            // the stroke area test counts on.
            KcPlStroke* stroke = paint.stroke_as;
            if (!stroke) {
                stroke = new KcPlStroke();
                stroke->SetConsistentThickness(2.0);
                stroke->SetBrush(new KcPlSolidColorBrush());
            }
            style->SetStroke(stroke);
        }
        appearance->SetPathStyle(style);
        representation->SetAppearance(appearance);
    }
    return KcUAutoRefPtr<KcPlCoreShapeRepresentation>(representation);
}

// A braced list cannot be deduced as a template argument, so this wrapper names its type and
// PathOf can be called with {figure, figure} or with {}.
KcUAutoRefPtr<KcPlCoreShapeRepresentation> Path(std::initializer_list<KcPlPathFigure*> figures,
                                                const Paint& paint)
{
    return PathOf(figures, paint);
}

// Returns null both when the representation has no cache and when its cache is of another class,
// so the tests assert the pointer before they use it wherever a missing cache is what they check
// for.
KcRdCachedGeometry* CacheOf(KcPlCoreShapeRepresentation* representation)
{
    return dynamic_cast<KcRdCachedGeometry*>(representation->EditCachedGeometry());
}

// A cache of another host, to be replaced.
class ForeignCache : public KcPlCachedGeometry {
public:
    explicit ForeignCache(int* destroyed) : m_destroyed(destroyed) {}
    // The counter belongs to the test and has to outlive the cache. It shows that a replaced cache
    // was destroyed, and that this happened once.
    ~ForeignCache() override { ++*m_destroyed; }
    void OGSRender(KcOglOGSContext*) override {}
    void Clear() override {}
    bool IsValid() override { return false; }
    void GLRender(KcOglGLContext*) override {}
    void PickFrustum(KcOglPickFrustumContext*) override {}
    void GenerateSimplePrimitives(KcOglSimplePrimitives*) override {}

private:
    int* m_destroyed;
};

// Holds no state of its own; it exists to undo the process-wide choice of tessellator after a
// test.
class KcRdTesselatorTest : public KcPlTest {
protected:
    void TearDown() override
    {
        // Tests install a tessellator that lives on their own stack. Resetting here also covers a
        // failed ASSERT, which returns from the test before any reset in its body, so the next
        // test does not start with a pointer to a destroyed object.
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlTest::TearDown();
    }
};

TEST_F(KcRdTesselatorTest, LevelsOutsideTheThreeAreMedium)
{
    // 7 and, further down, 0 are not among the three levels, and both the constructor and SetLod
    // turn them into the medium one. SetLod(0) comes after the high level, so the result shows a
    // fallback to medium and not the previous level being kept.
    KcRdTesselator tesselator(7);
    EXPECT_EQ(tesselator.GetLod(), unsigned(T::LOD_MEDIUM));
    tesselator.SetLod(T::LOD_LOW);
    EXPECT_EQ(tesselator.GetLod(), unsigned(T::LOD_LOW));
    tesselator.SetLod(T::LOD_HIGH);
    EXPECT_EQ(tesselator.GetLod(), unsigned(T::LOD_HIGH));
    tesselator.SetLod(0);
    EXPECT_EQ(tesselator.GetLod(), unsigned(T::LOD_MEDIUM));
    EXPECT_EQ(KcRdTesselator().GetLod(), unsigned(T::LOD_MEDIUM));

    // The new cache belongs to the caller until it is given to a representation, hence the delete.
    // It starts out invalid because nothing has been built into it.
    KcPlCachedGeometry* fresh = tesselator.CreateCachedGeometry();
    ASSERT_NE(dynamic_cast<KcRdCachedGeometry*>(fresh), nullptr);
    EXPECT_FALSE(fresh->IsValid());
    delete fresh;
}

// -- The statistics pass, the cache and the representation agree --------------------------

struct StatisticCase {
    const char* name;
    // A function rather than a finished representation, so that each level starts from a new one
    // without a cache. The checks that no cache exists yet depend on this.
    std::function<KcUAutoRefPtr<KcPlCoreShapeRepresentation>()> make;
    KcLPrimitiveTypes::Enum kinds;
    KcOglBox3f box;
    int triangles; // -1: depends on the stroker's pieces
};

// The lambdas in the rows capture by value because they are called after this function has
// returned, when its local paints no longer exist.
std::vector<StatisticCase> StatisticCases()
{
    using P = KcLPrimitiveTypes;
    const Paint fill{true, false};
    const Paint both{true, true};
    Paint none;
    none.appearance = false;
    // The counts follow from the shapes at level 32. A square splits into 2 triangles. The
    // circle's 30 is what a polygon of 32 corners gives, since n corners make n - 2 triangles.
    // Shapes that draw nothing expect no kinds, a default box and a count of 0.
    return {
        {"filled square",
         [=] { return Path({Figure(Style(true, true), {PolyLine(Square(0, 0, 4, true))})}, fill); },
         P::TRIANGLES, KcOglBox3f(KcOglVec3f(0, 0, 0), KcOglVec3f(4, 4, 0)), 2},
        {"filled circle",
         [=] { return Path({Figure(nullptr, {Circle(1, 1, 2)})}, fill); }, P::TRIANGLES,
         KcOglBox3f(KcOglVec3f(-1, -1, 0), KcOglVec3f(3, 3, 0)), 30},
        {"filled figure of a fill-less style: nothing",
         [=] { return Path({Figure(Style(true, true), {PolyLine(Square(0, 0, 4, true))})},
                           Paint{}); },
         P::NONE, KcOglBox3f(), 0},
        {"triangle list without an appearance",
         [=] { return Path({Figure(nullptr, {Triangles({0, 0, 2, 0, 0, 5, 9, 9})})}, none); },
         P::TRIANGLES, KcOglBox3f(KcOglVec3f(0, 0, 0), KcOglVec3f(2, 5, 0)), 1},
        {"marks", [=] { return Path({Figure(nullptr, {Marks({1, 2, -3, 7})})}, fill); },
         P::POINTS, KcOglBox3f(KcOglVec3f(-3, 2, 0), KcOglVec3f(1, 7, 0)), 0},
        {"fill, marks and triangles",
         [=] {
             // The square gives 2 triangles and the list 1, so 3 in total. The box joins all three
             // sources: the triangle list sets the minimum (-1, -2) and the lone mark sets the
             // maximum (10, 10).
             return Path({Figure(Style(true, true), {PolyLine(Square(0, 0, 4, true), false)}),
                          Figure(nullptr, {Marks({10, 10}), Triangles({-1, 0, 0, 0, 0, -2})})},
                         fill);
         },
         P::TRIANGLES | P::POINTS, KcOglBox3f(KcOglVec3f(-1, -2, 0), KcOglVec3f(10, 10, 0)), 3},
        {"stroked and filled",
         [=] {
             // With -1 as the triangle count, the test does not read this row's kinds and box; it
             // checks that the count is above zero and that the sources agree.
             return Path({Figure(Style(false, true), {PolyLine({0, 0, 6, 0, 6, 3})})}, both);
         },
         P::TRIANGLES, KcOglBox3f(), -1},
        {"no figures", [=] { return Path({}, both); }, P::NONE, KcOglBox3f(), 0},
        {"null figures and segments",
         [=] { return Path({nullptr, Figure(nullptr, {nullptr})}, both); }, P::NONE,
         KcOglBox3f(), 0},
        {"text without lines",
         [] { return KcUAutoRefPtr<KcPlCoreShapeRepresentation>(new KcPlCoreShapeText()); },
         P::NONE, KcOglBox3f(), 0},
    };
}

// The boxes are compared exactly, without a tolerance. The two sides therefore have to come from
// the same points, computed the same way; an outline that differs by rounding fails. EXPECT is
// used throughout so that one mismatch does not hide the others.
void ExpectSame(const KcPlotGeomStatistic& a, const KcPlotGeomStatistic& b)
{
    EXPECT_EQ(a.m_primitive_types, b.m_primitive_types);
    EXPECT_TRUE(a.m_bounding_box == b.m_bounding_box);
    EXPECT_EQ(a.m_triangle_count, b.m_triangle_count);
}

// Asks for the same three numbers in four ways, in an order that matters: the statistics pass, the
// representation without a cache, the cache itself, and the representation with a valid cache.
// Building the cache any earlier would make the first two checks meaningless.
TEST_F(KcRdTesselatorTest, StatisticsCacheAndRepresentationAgree)
{
    for (const StatisticCase& row : StatisticCases()) {
        SCOPED_TRACE(row.name);
        for (unsigned int lod : {8u, 32u, 64u}) {
            SCOPED_TRACE(lod);
            KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation = row.make();
            KcRdTesselator tesselator(lod);
            KcPlotGeomStatistic statistic;
            ASSERT_TRUE(tesselator.CalcStatistics(representation.GetPtr(), &statistic));
            // The statistics pass must leave the representation as it found it. A cache left
            // behind here would answer the queries below in place of the installed tessellator.
            EXPECT_EQ(representation->GetCachedGeometry(), nullptr);
            if (lod == 32) {
                if (row.triangles >= 0) {
                    EXPECT_EQ(statistic.m_primitive_types, row.kinds);
                    EXPECT_TRUE(statistic.m_bounding_box == row.box);
                    EXPECT_EQ(statistic.m_triangle_count, unsigned(row.triangles));
                } else {
                    EXPECT_GT(statistic.m_triangle_count, 0u);
                }
            }

            // Without a cache the representation asks the installed tessellator.
            KcPlotTesselator::SetTesselatorImpl(&tesselator);
            KcPlotGeomStatistic reported;
            reported.m_primitive_types = representation->GetPrimitiveTypes();
            reported.m_bounding_box = representation->GetBoundingBox();
            reported.m_triangle_count = representation->GetTris();
            ExpectSame(reported, statistic);
            // Three queries later there is still no cache, so asking for kinds, box and count does
            // not tessellate as a side effect.
            EXPECT_EQ(representation->GetCachedGeometry(), nullptr);

            // The cache built at the same level holds the same.
            ASSERT_TRUE(tesselator.Tessellate(representation.GetPtr()));
            KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
            ASSERT_NE(cache, nullptr);
            EXPECT_TRUE(cache->IsValid());
            // The level is stored in the cache, which is what lets a later change of level be
            // noticed.
            EXPECT_EQ(cache->GetLod(), lod);
            EXPECT_EQ(cache->GetOwner(), representation.GetPtr());
            KcPlotGeomStatistic cached;
            cached.m_primitive_types = cache->GetPrimitiveKinds();
            cached.m_bounding_box = cache->GetBounds();
            cached.m_triangle_count = cache->GetNumTriangles();
            ExpectSame(cached, statistic);

            // With the cache valid, the host geometry answers from its primitives.
            reported.m_primitive_types = representation->GetPrimitiveTypes();
            reported.m_bounding_box = representation->GetBoundingBox();
            reported.m_triangle_count = representation->GetTris();
            ExpectSame(reported, statistic);
            KcOglSimplePrimitives primitives;
            representation->GenerateSimplePrimitives(&primitives);
            EXPECT_EQ(primitives.GetNumTriangles(), statistic.m_triangle_count);
            // Marks come out as points, one for each. Strokes come out as triangles, so no line
            // primitives are expected even in the stroked rows.
            EXPECT_EQ(primitives.GetNumPoints(), cache->GetFlatFigures().marks.size());
            EXPECT_EQ(primitives.GetNumLines(), 0u);
            // The tessellator ends with this pass of the loop, so it is uninstalled first. The
            // next pass would otherwise begin with a dangling pointer installed.
            KcPlotTesselator::SetTesselatorImpl(nullptr);
        }
    }
}

// The statistics pass counts the stroke outline without building most of it, so it must come
// to every decision the stroker takes when it builds: a sheet of every segment kind, stroked
// with every join, cap, dash pattern and thickness mode, filled under every rule and not,
// against the cache built at each level.
TEST_F(KcRdTesselatorTest, StatisticsPassCountsWhatTessellationBuildsForEverySegmentKind)
{
    // Makes new figures on each call, so that every row's representation gets its own.
    auto sheet = [] {
        const std::vector<double> wave = {0, 0, 2, 5, 4, -5, 6, 0, 7, 1, 8, 1, 9, 0};
        auto* bezier = new KcPlPolyBezierSegment(true, wave.data(), wave.size());
        const std::vector<double> arch = {0, 0, 3, 6, 6, 0};
        auto* quadratic = new KcPlPolyQuadraticBezierSegment(true, arch.data(), arch.size());
        auto* ellipse = new KcPlEllipseSegment();
        const double centre[2] = {20, 5};
        ellipse->SetCenterPoint(centre);
        ellipse->SetMajorRadius(4);
        ellipse->SetMinorRadius(1.5);
        ellipse->SetRotationRadian(0.3);
        ellipse->SetIsStroked(true);
        auto* arc = new KcPlArcSegment();
        arc->SetCenterPoint(centre);
        arc->SetMajorRadius(3);
        arc->SetMinorRadius(2);
        arc->SetStartRadian(0.2);
        arc->SetEndRadian(2.9);
        arc->SetIsStroked(true);
        // An exact reversal (its bevel has no area and is left out), a sharp turn, a repeated
        // point and edges shorter than the width.
        const std::vector<double> zigzag = {30, 0,   40,   0,   30, 0, 30, 0.5, 30, 0.5,
                                            30.2, 0.6, 35, 9, 35, 0};
        // In the zigzag, the edge from (30, 0.5) to (30.2, 0.6) is about 0.22 long. That is
        // shorter than the stroke in the rows of width 0.3 and above but longer than the one of
        // width 0.15, so the same points take both sides of that decision.
        return std::vector<KcPlPathFigure*>{
            Figure(Style(false, true), {PolyLine(zigzag)}),
            Figure(Style(true, true), {PolyLine(Square(0, 10, 4, false))}),
            Figure(Style(false, false), {bezier, quadratic}),
            Figure(Style(true, true), {Circle(-5, -5, 2)}),
            Figure(Style(false, true), {ellipse, arc}),
            Figure(nullptr, {Marks({1, 2, -3, 7}), Triangles({50, 0, 52, 0, 50, 5, 1, 1})}),
            Figure(Style(false, false), {PolyLine({60, 0})}), // one point: only caps
        };
    };
    // The fields from rule onwards have defaults, so a row spells them out only where it departs
    // from them. To set a later one, a row must also give those before it.
    struct Row {
        const char* name;
        KtPlotStrokeJoin join;
        KtPlotStrokeCap cap;
        double width;
        std::vector<double> dashes; // (dash, gap) pairs; empty: solid
        bool fill;
        KtPlotPathFillRule rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
        bool variable = false; // offset thicknesses beside the constant one
        double limit = 0;      // 0: from the miter angle
    };
    // The rows vary several settings at once instead of crossing them all. In {1.0, 0.5, 0.0, 0.7}
    // the second pair is a dash of length zero, and the hairline row has a width of 0 together
    // with offset thicknesses, so zero lengths and zero widths are both reached.
    const Row rows[] = {
        {"miter, flat", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT, 1.0, {}, false},
        {"bevel, square, filled", KT_PLOT_STROKE_JOIN_BEVEL, KT_PLOT_STROKE_CAP_SQUARE, 0.8, {},
         true},
        {"round, round", KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_ROUND, 1.5, {}, false},
        {"miter, triangle, wide", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_TRIANGLE, 6.0, {},
         true},
        {"dashed, round caps", KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_ROUND, 0.5,
         {1.0, 0.5, 0.0, 0.7}, false},
        {"dashed miter, even-odd fill", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_SQUARE, 0.3,
         {3.0, 1.5, 0.5, 1.5}, true, KT_PLOT_PATH_FILL_RULE_EVEN_ODD},
        {"hairline, non-zero fill, variable thickness", KT_PLOT_STROKE_JOIN_MITER,
         KT_PLOT_STROKE_CAP_FLAT, 0.0, {}, true, KT_PLOT_PATH_FILL_RULE_NON_ZERO, true},
        {"miter limit 1.2, thin", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_TRIANGLE, 0.15,
         {}, false, KT_PLOT_PATH_FILL_RULE_DEFAULT, false, 1.2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* stroke = new KcPlStroke();
        stroke->SetConsistentThickness(row.width);
        stroke->SetBrush(new KcPlSolidColorBrush());
        stroke->SetJoinStyle(row.join);
        // The row's cap is used for the line's ends and for the dashes' ends alike, so a dashed
        // row tests it at every break as well.
        stroke->SetStartCap(row.cap);
        stroke->SetEndCap(row.cap);
        stroke->SetDashStartCap(row.cap);
        stroke->SetDashEndCap(row.cap);
        stroke->SetJoinMiterLimit(row.limit);
        if (row.variable) {
            stroke->OffsetThicknessBegin();
            stroke->OffsetThicknessFactor(0.0, 1.0);
            stroke->OffsetThicknessFactor(0.5, 3.0);
            stroke->OffsetThicknessEnd();
            // Guards the row itself: if the offsets did not take effect, the row would quietly
            // test a constant thickness and still pass.
            ASSERT_TRUE(stroke->GetIsThicknessVariable());
        }
        if (!row.dashes.empty()) {
            stroke->DashPatternBegin();
            // Reads the list two values at a time: {3.0, 1.5, 0.5, 1.5} gives the pairs (3.0, 1.5)
            // and (0.5, 1.5). The test i + 1 < size keeps the second index inside the list, and an
            // odd last value would be skipped.
            for (size_t i = 0; i + 1 < row.dashes.size(); i += 2)
                stroke->DashPatternGapPair(row.dashes[i], row.dashes[i + 1]);
            stroke->DashPatternEnd();
        }
        Paint paint;
        paint.fill = row.fill;
        paint.stroke = true;
        paint.rule = row.rule;
        paint.stroke_as = stroke;
        // One representation serves all three levels, because the result of each build goes into
        // the local cache below and not into the representation.
        const KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation = PathOf(sheet(), paint);
        for (unsigned int lod : {8u, 32u, 64u}) {
            SCOPED_TRACE(lod);
            KcRdTesselator tesselator(lod);
            KcPlotGeomStatistic statistic;
            ASSERT_TRUE(tesselator.CalcStatistics(representation.GetPtr(), &statistic));
            KcRdCachedGeometry cache(representation.GetPtr());
            // Build is static and takes the level as an argument, so nothing has to be installed
            // and the tessellator object above is used for the statistics alone.
            ASSERT_TRUE(KcRdTesselator::Build(representation.GetPtr(), lod, &cache));
            // Without this, the comparisons below would also hold if both sides had left the
            // strokes out.
            EXPECT_GT(cache.GetStrokePolygons().runs.size(), 0u);
            EXPECT_EQ(statistic.m_triangle_count, cache.GetNumTriangles());
            EXPECT_TRUE(statistic.m_bounding_box == cache.GetBounds());
            EXPECT_EQ(statistic.m_primitive_types, cache.GetPrimitiveKinds());
        }
    }
}

// Figures of one polyline each are counted from the segments' own points; what that cannot
// count (a lone point, a point that is not finite, points near but not equal) falls back to
// flattening the figures. Either way the statistics are the tessellation's.
TEST_F(KcRdTesselatorTest, StatisticsOfPolylineFiguresAreTheTessellations)
{
    // The x values rise by 0.0277 each time, so no two neighbours coincide. The y offsets are i *
    // 7919 % 1000 scaled by 0.0015: 0, 919, 838 and so on, falling by 81 until they wrap, which
    // gives gentle slopes broken by steep jumps. The 700 points have 698 inner joins.
    std::vector<double> saw;
    for (int i = 0; i < 700; ++i) // past a block of counted joins, with a partial one after
        saw.insert(saw.end(), {10.0 + 0.0277 * i, 10.0 + (i * 7919 % 1000) * 0.0015});
    // The point (1, 0) appears twice with exactly equal coordinates. It belongs to the countable
    // sheet, unlike the points 1e-9 apart further down.
    const std::vector<double> repeated = {0, 0, 1, 0, 1, 0, 1, 1, 0, 1};
    const double nan = std::nan("");
    struct Sheet {
        const char* name;
        // Called once for each stroke, so that every representation is built from new figures. The
        // lambdas may capture by reference because they are called while this test's locals still
        // exist.
        std::function<std::vector<KcPlPathFigure*>()> figures;
    };
    const Sheet sheets[] = {
        {"countable",
         [&] {
             // Besides the stroked polylines, the sheet holds one that is not stroked, made with
             // false as the second argument, and a figure without segments. Both have to be passed
             // over without forcing the fallback or changing the count.
             return std::vector<KcPlPathFigure*>{
                 Figure(Style(false, false), {PolyLine(saw)}),
                 Figure(Style(true, false), {PolyLine(Square(0, 10, 4, true))}),
                 Figure(Style(true, true), {PolyLine({0, 0, 3, 0, 3, 3})}),
                 Figure(nullptr, {PolyLine(repeated)}),
                 Figure(Style(false, false), {PolyLine({5, 5, 9, 9}, false)}),
                 Figure(Style(false, false), {}),
             };
         }},
        {"a lone point",
         [&] {
             // The saw keeps the triangle count above zero for flat caps too, which draw nothing
             // on a dot. It also means that the fallback has to count a long polyline correctly
             // alongside the lone point.
             return std::vector<KcPlPathFigure*>{Figure(Style(false, false), {PolyLine(saw)}),
                                                 Figure(Style(false, false), {PolyLine({60, 0})})};
         }},
        {"a point that is not finite",
         [&] {
             // The bad coordinate is in the third of five points, so there are usable points
             // before and after it. Whatever the tessellation makes of them, the statistics must
             // match it.
             return std::vector<KcPlPathFigure*>{
                 Figure(Style(false, false), {PolyLine({0, 0, 2, 0, nan, 1, 2, 2, 0, 3})})};
         }},
        {"points near but not equal",
         [&] {
             // The second and third points differ by 1e-9 in y. They are not equal, so a plain
             // comparison keeps both, yet they are too close for the edge between them to be
             // treated as an ordinary one.
             return std::vector<KcPlPathFigure*>{
                 Figure(Style(false, false), {PolyLine({0, 0, 2, 0, 2, 1e-9, 2, 2})})};
         }},
        {"two segments in a figure",
         [&] {
             // Each segment is a simple polyline, but the figure has two of them, so it is not a
             // figure of one polyline and takes the fallback.
             return std::vector<KcPlPathFigure*>{
                 Figure(Style(false, false), {PolyLine({0, 0, 2, 0}), PolyLine({2, 1, 0, 3})})};
         }},
    };
    struct Stroke {
        const char* name;
        KtPlotStrokeJoin join;
        KtPlotStrokeCap cap;
        double width;
        bool fill;
        bool dashed;
    };
    // The first four rows vary join, cap and width on a solid stroke. The last two add a fill and
    // a dash pattern, where the points of the polyline alone do not give the triangle count.
    const Stroke strokes[] = {
        {"miter, flat", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT, 0.15, false, false},
        {"bevel, square", KT_PLOT_STROKE_JOIN_BEVEL, KT_PLOT_STROKE_CAP_SQUARE, 1.0, false, false},
        {"miter, triangle, wide", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_TRIANGLE, 6.0,
         false, false},
        {"round", KT_PLOT_STROKE_JOIN_ROUND, KT_PLOT_STROKE_CAP_ROUND, 0.5, false, false},
        {"miter, filled", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT, 0.5, true, false},
        {"miter, dashed", KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_CAP_FLAT, 0.5, false, true},
    };
    for (const Sheet& sheet : sheets) {
        for (const Stroke& row : strokes) {
            SCOPED_TRACE(std::string(sheet.name) + ", " + row.name);
            auto* stroke = new KcPlStroke();
            stroke->SetConsistentThickness(row.width);
            stroke->SetBrush(new KcPlSolidColorBrush());
            stroke->SetJoinStyle(row.join);
            stroke->SetStartCap(row.cap);
            stroke->SetEndCap(row.cap);
            if (row.dashed) {
                stroke->DashPatternBegin();
                stroke->DashPatternGapPair(0.4, 0.2);
                stroke->DashPatternEnd();
            }
            Paint paint;
            paint.fill = row.fill;
            paint.stroke = true;
            paint.stroke_as = stroke;
            const KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
                PathOf(sheet.figures(), paint);
            for (unsigned int lod : {8u, 64u}) {
                SCOPED_TRACE(lod);
                // Built once for each level and then compared with every kernel, so the kernels
                // are held to one common result and thereby to each other.
                KcRdCachedGeometry cache(representation.GetPtr());
                ASSERT_TRUE(KcRdTesselator::Build(representation.GetPtr(), lod, &cache));
                EXPECT_GT(cache.GetNumTriangles(), 0u);
                // Every join-counting kernel of this build and processor.
                for (KcRdJoinKernel kernel : {KcRdJoinKernel::AUTO, KcRdJoinKernel::PORTABLE,
                                              KcRdJoinKernel::VECTOR, KcRdJoinKernel::AVX2}) {
                    // False means that this kernel is not available here, and it is skipped
                    // instead of failing the test. Otherwise the call has already switched the
                    // kernel, so the statistics below run with it.
                    if (!KcRdSelectJoinKernel(kernel))
                        continue;
                    SCOPED_TRACE(int(kernel));
                    KcRdTesselator tesselator(lod);
                    KcPlotGeomStatistic statistic;
                    const bool counted =
                        tesselator.CalcStatistics(representation.GetPtr(), &statistic);
                    // The selection is global and outlives this test. It is put back before the
                    // result is asserted, because a failed ASSERT returns at once; that is why the
                    // result is first kept in counted.
                    KcRdSelectJoinKernel(KcRdJoinKernel::AUTO);
                    ASSERT_TRUE(counted);
                    EXPECT_EQ(statistic.m_triangle_count, cache.GetNumTriangles());
                    EXPECT_TRUE(statistic.m_bounding_box == cache.GetBounds());
                    EXPECT_EQ(statistic.m_primitive_types, cache.GetPrimitiveKinds());
                }
            }
        }
    }
}

// Strokes cairo draws as the stroker outlines them are left to cairo; every other keeps its
// outline. A plain stroke's outline, made when first asked for, is the stroker's own.
TEST_F(KcRdTesselatorTest, PlainStrokesAreOutlinedOnlyWhenAskedFor)
{
    struct Row {
        const char* name;
        // Changes the stroke that PathOf made, of width 2 and with a solid brush. An empty edit
        // therefore tests that stroke with its default caps and join.
        std::function<void(KcPlStroke*)> edit;
        std::vector<double> xy;
        bool plain;
    };
    const std::vector<double> zigzag = {0, 0, 10, 5, 20, 0, 30, 5};
    // Two equal points: a line without length or direction, where nothing but the caps could leave
    // a mark.
    const std::vector<double> dot = {5, 5, 5, 5};
    // Returns an edit for a pair of caps. The inner lambda copies both values, since it is stored
    // in a row and called after this one has returned.
    auto caps = [](KtPlotStrokeCap start, KtPlotStrokeCap end) {
        return [start, end](KcPlStroke* s) {
            s->SetStartCap(start);
            s->SetEndCap(end);
        };
    };
    const Row rows[] = {
        {"flat caps, miter", [](KcPlStroke*) {}, zigzag, true},
        {"round caps, round joins",
         [](KcPlStroke* s) {
             s->SetStartCap(KT_PLOT_STROKE_CAP_ROUND);
             s->SetEndCap(KT_PLOT_STROKE_CAP_ROUND);
             s->SetJoinStyle(KT_PLOT_STROKE_JOIN_ROUND);
         },
         zigzag, true},
        {"square caps, bevel",
         [](KcPlStroke* s) {
             s->SetStartCap(KT_PLOT_STROKE_CAP_SQUARE);
             s->SetEndCap(KT_PLOT_STROKE_CAP_SQUARE);
             s->SetJoinStyle(KT_PLOT_STROKE_JOIN_BEVEL);
         },
         zigzag, true},
        {"dash caps only matter for dashes",
         [](KcPlStroke* s) {
             // The stroke has no dash pattern, so these caps are not used and the stroke stays
             // plain, although a triangle cap on the line's own ends would rule that out.
             s->SetDashStartCap(KT_PLOT_STROKE_CAP_ROUND);
             s->SetDashEndCap(KT_PLOT_STROKE_CAP_TRIANGLE);
         },
         zigzag, true},
        {"flat caps on a dot draw nothing either way", [](KcPlStroke*) {}, dot, true},
        {"square caps on a dot", caps(KT_PLOT_STROKE_CAP_SQUARE, KT_PLOT_STROKE_CAP_SQUARE), dot,
         false},
        {"round caps on a dot", caps(KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_CAP_ROUND), dot,
         false},
        {"triangle caps", caps(KT_PLOT_STROKE_CAP_TRIANGLE, KT_PLOT_STROKE_CAP_TRIANGLE), zigzag,
         false},
        {"unlike caps", caps(KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_CAP_FLAT), zigzag, false},
        {"dashes",
         [](KcPlStroke* s) {
             s->DashPatternBegin();
             s->DashPatternGapPair(2, 1);
             s->DashPatternEnd();
         },
         zigzag, false},
        {"offset thicknesses",
         [](KcPlStroke* s) {
             s->OffsetThicknessBegin();
             s->OffsetThicknessFactor(0, 1);
             s->OffsetThicknessEnd();
         },
         zigzag, false},
        {"adaptive patterns", [](KcPlStroke* s) { s->SetAdaptivePatterns(true); }, zigzag, false},
        {"vertex colours", [](KcPlStroke* s) { s->SetBrush(new KcPlVertexColorBrush()); }, zigzag,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
            Path({Figure(Style(false, false), {PolyLine(row.xy)})}, Paint{false, true});
        const auto* appearance =
            static_cast<const KcPlPathFigureAppearance*>(representation->GetAppearance());
        // The style gives out a const stroke, but it is the very object PathOf created, so the row
        // can edit it in place. The edit has to come before the parameters are taken and before
        // the build, or those would see the unedited stroke.
        auto* stroke = const_cast<KcPlStroke*>(appearance->GetPathStyle()->GetStroke());
        row.edit(stroke);
        const KcRdStrokeParams params = KcRdStrokeParams::From(stroke);

        KcRdCachedGeometry cache(representation.GetPtr());
        ASSERT_TRUE(KcRdTesselator::Build(representation.GetPtr(), 32, &cache));
        // Checks the decision twice: as the predicate makes it from the flattened figures, and as
        // the build recorded it in the cache. The figures are needed because the same square caps
        // are plain on the zigzag and not on the dot.
        EXPECT_EQ(KcRdIsPlainStroke(stroke, params, cache.GetFlatFigures()), row.plain);
        EXPECT_EQ(cache.GetPlainStroke() != nullptr, row.plain);

        // Outlines the cache's own flattened runs directly with the stroker, using the parameters
        // and the level 32 of the build above. A different level here would change round joins and
        // caps and break the exact comparison.
        KcRdPolygons expected;
        for (const KcRdRun& run : cache.GetFlatFigures().stroke_runs)
            ASSERT_TRUE(KcRdStrokeRun(cache.GetFlatFigures().points.data() + run.first,
                                      run.count, run.closed, params, 32, &expected));
        const KcRdPolygons& made = cache.GetStrokePolygons();
        // Asserted before the loop, which indexes both lists with the same i. The coordinates are
        // then compared for exact equality, so an outline made late has to be identical to one
        // made directly.
        ASSERT_EQ(made.points.size(), expected.points.size());
        for (size_t i = 0; i < made.points.size(); ++i) {
            EXPECT_EQ(made.points[i].x, expected.points[i].x);
            EXPECT_EQ(made.points[i].y, expected.points[i].y);
        }
        EXPECT_EQ(cache.GetNumTriangles(), expected.GetNumTriangles());
        // Building again forgets the outline made and decides afresh.
        ASSERT_TRUE(KcRdTesselator::Build(representation.GetPtr(), 8, &cache));
        EXPECT_EQ(cache.GetPlainStroke() != nullptr, row.plain);
        // After clearing, asking for the outline must return nothing. A plain stroke still
        // remembered at this point would be outlined again on request and fill the cleared cache.
        cache.Clear();
        EXPECT_EQ(cache.GetPlainStroke(), nullptr);
        EXPECT_TRUE(cache.GetStrokePolygons().points.empty());
    }
}

TEST_F(KcRdTesselatorTest, ALevelChangeRebuildsTheCache)
{
    KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
        Path({Figure(nullptr, {Circle(0, 0, 3)})}, Paint{true, false});
    KcRdTesselator tesselator(T::LOD_LOW);
    // Needed because this test never calls Tessellate itself: the representation reaches the
    // tessellator through the installed pointer when it finds no usable cache.
    KcPlotTesselator::SetTesselatorImpl(&tesselator);
    KcOglSimplePrimitives primitives(false);
    representation->GenerateSimplePrimitives(&primitives); // tessellates
    KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetLod(), unsigned(T::LOD_LOW));
    const unsigned int low = cache->GetNumTriangles();
    EXPECT_EQ(primitives.GetNumTriangles(), low);
    EXPECT_GT(low, 0u);

    // Changes the tessellator alone. The cache still holds the low level's triangles until the
    // representation is next asked for something.
    tesselator.SetLod(T::LOD_HIGH);
    // The cache check relabels the stale cache, which empties it; the count comes from the
    // statistics pass at the new level.
    const unsigned int high = representation->GetTris();
    EXPECT_GT(high, low);
    // The cache object is kept and merely emptied, so the pointer taken earlier stays usable for
    // the checks that follow.
    EXPECT_EQ(CacheOf(representation.GetPtr()), cache);
    EXPECT_EQ(cache->GetLod(), unsigned(T::LOD_HIGH));
    EXPECT_FALSE(cache->IsValid());
    EXPECT_TRUE(cache->GetFillTriangles().empty());
    EXPECT_TRUE(cache->GetFlatFigures().IsEmpty());

    KcOglSimplePrimitives again(false);
    representation->GenerateSimplePrimitives(&again); // rebuilds into the same cache
    EXPECT_EQ(CacheOf(representation.GetPtr()), cache);
    EXPECT_TRUE(cache->IsValid());
    // The rebuilt cache gives the count that the statistics pass reported while the cache was
    // empty, so callers see no jump when the geometry is finally built.
    EXPECT_EQ(again.GetNumTriangles(), high);
    EXPECT_EQ(cache->GetNumTriangles(), high);
}

TEST_F(KcRdTesselatorTest, TessellateReusesItsCacheAndReplacesAnyOther)
{
    KcRdTesselator tesselator;
    // A null representation is reported as a failure by both entry points, without touching any
    // output that is checked here.
    EXPECT_FALSE(tesselator.Tessellate(nullptr));
    KcPlotGeomStatistic statistic;
    EXPECT_FALSE(tesselator.CalcStatistics(nullptr, &statistic));

    KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
        Path({Figure(nullptr, {PolyLine(Square(0, 0, 1, true))})}, Paint{true, false});
    int destroyed = 0;
    // The representation takes over the cache, so there is no delete for it here. The counter
    // shows when it goes: once, during the first tessellation.
    representation->SetCachedGeometry(new ForeignCache(&destroyed));
    ASSERT_TRUE(tesselator.Tessellate(representation.GetPtr()));
    EXPECT_EQ(destroyed, 1);
    KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(tesselator.Tessellate(representation.GetPtr()));
    // The second run must find its own cache and keep it. The same pointer together with an
    // unchanged count of 2 rules out both a new cache and one with the square's triangles in it
    // twice.
    EXPECT_EQ(CacheOf(representation.GetPtr()), cache);
    EXPECT_EQ(cache->GetNumTriangles(), 2u); // rebuilt, not appended to

    // A cache made ahead of tessellation is taken up and given its owner.
    KcUAutoRefPtr<KcPlCoreShapeRepresentation> other =
        Path({Figure(nullptr, {PolyLine(Square(0, 0, 1, true))})}, Paint{true, false});
    // Nobody has told this cache which representation it serves. Tessellate recognises it as its
    // own kind, keeps it where ForeignCache was replaced, and sets the owner.
    KcPlCachedGeometry* prepared = tesselator.CreateCachedGeometry();
    other->SetCachedGeometry(prepared);
    ASSERT_TRUE(tesselator.Tessellate(other.GetPtr()));
    ASSERT_EQ(CacheOf(other.GetPtr()), prepared);
    EXPECT_EQ(CacheOf(other.GetPtr())->GetOwner(), other.GetPtr());

    cache->Clear();
    EXPECT_FALSE(cache->IsValid());
    EXPECT_EQ(cache->GetNumTriangles(), 0u);
    EXPECT_EQ(cache->GetPrimitiveKinds(), KcLPrimitiveTypes::NONE);
    EXPECT_TRUE(cache->GetBounds().IsEmpty());
}

TEST_F(KcRdTesselatorTest, FillRulesCutHolesAsTheAppearanceSays)
{
    struct Case {
        KtPlotPathFillRule rule;
        bool same_orientation;
        double area;
    };
    // The outer square covers 100 and the inner one 16. Even-odd leaves the inner out whatever its
    // direction: 100 - 16 = 84. Under non-zero, equal directions wind twice inside and fill it,
    // 100, while opposite ones cancel to zero and cut the hole, 84. The default rule adds both
    // figures: 100 + 16 = 116.
    const Case cases[] = {
        {KT_PLOT_PATH_FILL_RULE_EVEN_ODD, true, 84},   {KT_PLOT_PATH_FILL_RULE_EVEN_ODD, false, 84},
        {KT_PLOT_PATH_FILL_RULE_NON_ZERO, true, 100},  {KT_PLOT_PATH_FILL_RULE_NON_ZERO, false, 84},
        // Each figure filled on its own: the inner square lies over the outer one.
        {KT_PLOT_PATH_FILL_RULE_DEFAULT, true, 116},   {KT_PLOT_PATH_FILL_RULE_DEFAULT, false, 116},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::Message() << "rule " << int(row.rule) << " same "
                                          << row.same_orientation);
        KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
            Path({Figure(Style(true, true), {PolyLine(Square(0, 0, 10, true))}),
                  Figure(Style(true, true), {PolyLine(Square(3, 3, 4, row.same_orientation))})},
                 Paint{true, false, row.rule});
        KcRdTesselator tesselator;
        ASSERT_TRUE(tesselator.Tessellate(representation.GetPtr()));
        const KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
        // A flat list with three points to a triangle, hence the division by 3 for the count.
        // Overlapping triangles add up in the area, which is how 116 can exceed the outer square.
        const std::vector<KcRdPoint>& triangles = cache->GetFillTriangles();
        EXPECT_NEAR(Area(triangles.data(), triangles.size() / 3), row.area, 1e-9);
    }
}

TEST_F(KcRdTesselatorTest, TrianglesComeAsFillsThenTriangleListsWithStrokesApart)
{
    // An open L of stroke width 2 with flat caps and a miter join, over a filled square.
    KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
        Path({Figure(Style(false, true), {PolyLine(Square(0, 0, 10, true), false)}),
              Figure(Style(false, false), {PolyLine({20, 0, 30, 0})}),
              Figure(nullptr, {Triangles({50, 50, 51, 50, 50, 51})})},
             Paint{true, true});
    KcRdTesselator tesselator;
    ASSERT_TRUE(tesselator.Tessellate(representation.GetPtr()));
    const KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
    const std::vector<KcRdPoint>& triangles = cache->GetFillTriangles();
    ASSERT_EQ(triangles.size() % 3, 0u);
    // Two triangles at least for the square and one for the list. It also keeps the subtraction
    // and the index below from wrapping around, as both are unsigned.
    ASSERT_GE(triangles.size() / 3, 3u);
    // The triangle list contributes exactly one triangle and comes last, so everything before it
    // belongs to the fill.
    const size_t fills = triangles.size() / 3 - 1;
    EXPECT_NEAR(Area(triangles.data(), fills), 100.0, 1e-9);
    // The first corner of the last triangle. Matching it to (50, 50) proves the order: the list's
    // triangle comes after the fills.
    const KcRdPoint& last = triangles[triangles.size() - 3];
    EXPECT_EQ(last.x, 50.0);
    EXPECT_EQ(last.y, 50.0);
    // The stroke's triangles are its pieces fanned, counted with the others: a straight stroke
    // 10 long and 2 wide.
    std::vector<KcRdPoint> strokes;
    // The fill list does not contain the stroke, which has to be turned into triangles separately.
    // The square's polyline is not stroked and flat caps add no length, so 10 * 2 = 20 is the
    // whole area.
    cache->GetStrokePolygons().AppendTriangles(&strokes);
    EXPECT_GT(strokes.size(), 0u);
    EXPECT_NEAR(Area(strokes.data(), strokes.size() / 3), 20.0, 1e-9);
    EXPECT_EQ(cache->GetNumTriangles(), (triangles.size() + strokes.size()) / 3);
    KcOglSimplePrimitives primitives;
    cache->GetOwner()->GenerateSimplePrimitives(&primitives);
    EXPECT_EQ(primitives.GetNumTriangles(), cache->GetNumTriangles());
}

TEST_F(KcRdTesselatorTest, RenderAndPickUseTheCache)
{
    KcUAutoRefPtr<KcPlCoreShapeRepresentation> representation =
        Path({Figure(Style(true, true), {PolyLine(Square(0, 0, 4, true))}),
              Figure(nullptr, {Marks({10, 10, 20, 20})})},
             Paint{true, false});
    KcRdTesselator tesselator;
    // Installed so that OGSRender can create the cache on its own; nothing in this test
    // tessellates explicitly.
    KcPlotTesselator::SetTesselatorImpl(&tesselator);

    KcOglOGSContext context;
    representation->OGSRender(&context);
    // One draw for each kind of primitive, not for each figure. The counts are in primitives: 2
    // triangles and 2 marks, not the 6 corners of the triangles.
    ASSERT_EQ(context.GetNumDraws(), 2u);
    EXPECT_EQ(context.GetDraw(0).kind, KcLPrimitiveTypes::TRIANGLES);
    EXPECT_EQ(context.GetDraw(0).count, 2u);
    EXPECT_EQ(context.GetDraw(1).kind, KcLPrimitiveTypes::POINTS);
    EXPECT_EQ(context.GetDraw(1).count, 2u);
    KcRdCachedGeometry* cache = CacheOf(representation.GetPtr());
    ASSERT_NE(cache, nullptr);
    KcOglGLContext gl;
    // Called on the cache directly, and it must issue the same draws as rendering through the
    // representation did.
    cache->GLRender(&gl);
    ASSERT_EQ(gl.GetNumDraws(), 2u);
    EXPECT_EQ(gl.GetDraw(0).count, 2u);

    struct Pick {
        KcOglBox3f volume;
        size_t hits;
    };
    // The first volume lies clear of both diagonals: there x is at least 2.5 and y at most 0.8,
    // and x + y reaches 3.8 at most, below 4. The third meets the edge x = 4 between y = 1 and 3,
    // away from the corners the two triangles could share, so it hits one; bounds that merely
    // touch count as a hit.
    const Pick picks[] = {
        // Inside one triangle, whichever diagonal splits the square.
        {KcOglBox3f(KcOglVec3f(2.5, 0.5, -1), KcOglVec3f(3, 0.8, 1)), 1},
        {KcOglBox3f(KcOglVec3f(-1, -1, -1), KcOglVec3f(5, 5, 1)), 2},
        // Touching the right edge only, in the plane z = 0 itself.
        {KcOglBox3f(KcOglVec3f(4, 1, 0), KcOglVec3f(6, 3, 0)), 1},
        {KcOglBox3f(KcOglVec3f(9, 9, -1), KcOglVec3f(11, 11, 1)), 1},     // one mark
        {KcOglBox3f(KcOglVec3f(1, 1, 1), KcOglVec3f(2, 2, 2)), 0},        // z = 0 outside
        {KcOglBox3f(KcOglVec3f(5, 0, -1), KcOglVec3f(9, 4, 1)), 0},
        {KcOglBox3f(), 0},
    };
    for (const Pick& pick : picks) {
        KcOglPickFrustumContext pick_context(pick.volume);
        representation->PickFrustum(&pick_context);
        EXPECT_EQ(pick_context.GetNumHits(), pick.hits)
            << pick.volume.GetMin().x << "," << pick.volume.GetMin().y;
        // The geometry is flat, so hits lie in the plane z = 0 whatever depth the volume has.
        for (size_t i = 0; i < pick_context.GetNumHits(); ++i)
            EXPECT_EQ(pick_context.GetHit(i).z, 0.0);
    }
    // The pick goes straight to the cache. One mark is inside the volume, and the reported hit is
    // its exact position.
    KcOglPickFrustumContext mark_pick(KcOglBox3f(KcOglVec3f(19, 19, -1), KcOglVec3f(21, 21, 1)));
    cache->PickFrustum(&mark_pick);
    ASSERT_EQ(mark_pick.GetNumHits(), 1u);
    EXPECT_TRUE(mark_pick.GetHit(0) == KcOglVec3f(20, 20, 0));
}

TEST_F(KcRdTesselatorTest, TextFillsItsGlyphsUnderTheNonZeroRule)
{
    // Without a font there would be no glyphs, and the checks for triangles below would fail for a
    // reason outside this code. The skip ends the test here.
    if (!KcRdFontLibrary::Get().Find(KcUWideString(u""), 400))
        GTEST_SKIP() << "no system font";
    KcUAutoRefPtr<KcPlTextStyle> style(new KcPlTextStyle());
    style->SetTextEmHeight(10.0);
    KcUAutoRefPtr<KcPlTextAppearance> appearance(new KcPlTextAppearance());
    appearance->SetTextStyle(style.GetPtr());
    KcURefPtrVector<KcPlTextLine> lines;
    // With an em height of 10, this point puts the line between y = 7 and y = 17, the limits
    // checked below.
    double point[2] = {5, 7};
    lines.PushBack(new KcPlTextLine(KcUWideString(u"Bo"), point, false));
    KcUAutoRefPtr<KcPlCoreShapeRepresentation> text(new KcPlCoreShapeText(&lines));
    text->SetAppearance(appearance.GetPtr());

    // Starting at zero makes the first level prove that it has triangles at all; each later level
    // must then have more than the one before.
    unsigned int previous = 0;
    for (unsigned int lod : {8u, 32u, 64u}) {
        SCOPED_TRACE(lod);
        KcRdTesselator tesselator(lod);
        KcPlotGeomStatistic statistic;
        // From the second level on, the text still carries the cache of the previous level. The
        // statistics must nevertheless be those of this tessellator's level, and Tessellate then
        // rebuilds the cache to match.
        ASSERT_TRUE(tesselator.CalcStatistics(text.GetPtr(), &statistic));
        ASSERT_TRUE(tesselator.Tessellate(text.GetPtr()));
        KcRdCachedGeometry* cache = CacheOf(text.GetPtr());
        ASSERT_EQ(cache->GetTextRuns().size(), 1u);
        // The glyphs are one filled figure of the flat figures.
        EXPECT_EQ(cache->GetFlatFigures().fill_figure_end.size(), 1u);
        EXPECT_EQ(statistic.m_primitive_types, KcLPrimitiveTypes::TRIANGLES);
        EXPECT_EQ(cache->GetNumTriangles(), statistic.m_triangle_count);
        EXPECT_TRUE(cache->GetBounds() == statistic.m_bounding_box);
        EXPECT_GT(statistic.m_triangle_count, previous); // the bowl of the "o" is curved
        previous = statistic.m_triangle_count;
        // Inside the line's box, which is the line's point and em height.
        const KcOglBox3f box = cache->GetBounds();
        // The tolerance allows for rounding when glyph outlines are scaled and moved. The
        // right-hand side is not checked, since the width of the text depends on the font found.
        EXPECT_GE(box.GetMin().x, 5.0 - 1e-9);
        EXPECT_GE(box.GetMin().y, 7.0 - 1e-9);
        EXPECT_LE(box.GetMax().y, 17.0 + 1e-9);
        // The counters of "B" and "o" are holes of the non-zero fill.
        const std::vector<KcRdPoint>& triangles = cache->GetFillTriangles();
        const double area = Area(triangles.data(), triangles.size() / 3);
        EXPECT_GT(area, 0.0);
        // The limit is a share of the text's own box, so it scales with whatever font was found.
        // Filled counters would push the area up towards it.
        EXPECT_LT(area, 0.6 * (box.GetMax().x - box.GetMin().x) * (box.GetMax().y - box.GetMin().y));
    }
    KcRdFontLibrary::Get().Purge();
}

} // namespace
